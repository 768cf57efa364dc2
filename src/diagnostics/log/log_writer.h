// The way of a finished text to the log file, alone or beside other processes.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/log/configuration.h"
#include "diagnostics/log/line_counter.h"
#include "diagnostics/log/log_channel.h"
#include "diagnostics/log/log_file.h"
#include "diagnostics/log/log_lock.h"

namespace qel::diagnostics {

class LogWriter {
 public:
  // The calling thread's turn at the log. A line is stamped and written in one, so the file holds
  // the lines in the order of their numbers.
  class Turn {
   public:
    enum Kind {
      kLine,
      kChannelWide,  // In a Session whenever there is a channel, as for leaving it.
    };

    explicit Turn(LogWriter& writer, Kind kind = kLine);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

    bool holds_log_lock() const { return lock_.has_value(); }
    // `now` is a reading of the monotonic clock, taken in the turn.
    // A shared log's lines always have their milliseconds, since its peers may show them.
    LineStamp NextLineStamp(bool with_ticks);
    void Write(std::string_view text);
    void SendMonitorRecord(const CRawLogLine& line, std::string_view text);

   private:
    friend class LogWriter;

    // Without it, because it is stuck or a forked child has none, we append to the file ourselves.
    bool has_channel() const { return session_ && session_->ok(); }

    LogWriter& writer_;
    // By the way in which the file is shared: the semaphore, or a Session or the LogLock or both.
    std::optional<ipc::Session> session_;
    SemaphoreHold semaphore_;
    std::optional<LogLock> lock_;
  };

  // These two are not called at the same time, and Start only before the first Turn.
  void Start(const LogConfiguration& configuration, const std::string& configuration_path);
  bool SetLogFile(std::string path);

  // Writes the closing line and leaves the channel. Turns begun later write nothing.
  void Stop();
  bool stopped() const { return stopped_; }

  LogFile& file() { return file_; }
  std::string_view process_name() const { return process_name_; }

 private:
  bool OpenFirstFile(CLogMapChannel* channel, const std::string& path, std::string_view header);
  std::string Header(const Definitions& modules, const std::string& configuration_path) const;
  std::string ProcessLine(const char* event) const;
  void Deliver(Turn& turn, std::string_view text);

  LogFile file_;
  LineCounter counter_;
  LogFile::Start start_ = LogFile::Start::kAfresh;
  std::string process_path_;
  std::string_view process_name_;
  std::atomic<uint32_t> started_by_ = 0;  // A process id.
  std::atomic<bool> stopped_ = false;
  std::unique_ptr<CLogMapChannel> channel_;
};

}  // namespace qel::diagnostics
