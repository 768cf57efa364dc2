// This process's own access to the log file. Any thread may call any operation.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/named_objects.h"

namespace qel::diagnostics {

// How processes share one log file.
enum class Sharing {
  kNone,
  kSemaphore,  // Each opens, writes and closes it in turn.
  kChannel,    // One writes it for all.
};

std::string WithLogExtension(std::string path);

// Holds the semaphore of a shared file, if it can be had. Texts are appended in one piece, so going
// on without it is better than waiting for a process that has been stopped.
class SemaphoreHold {
 public:
  SemaphoreHold(std::shared_ptr<platform::NamedMutex> semaphore, std::atomic<bool>& stuck);
  SemaphoreHold(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(const SemaphoreHold&) = delete;
  ~SemaphoreHold();

 private:
  std::shared_ptr<platform::NamedMutex> semaphore_;
};

class LogFile {
 public:
  enum class Start { kAfresh, kAppending };

  // Before any other thread uses the object.
  void set_sharing(Sharing sharing) { sharing_ = sharing; }
  Sharing sharing() const { return sharing_; }

  // Makes `path` the file and opens it; false if that fails, and then each write tries again. The
  // file is emptied, and `header` is written, only if no other process uses it.
  bool Switch(const std::string& path, Start start, std::string_view header = {});
  // Whether no other process used the file at the last Switch.
  bool is_first_user() const { return first_user_; }
  std::string path() const;

  // Holds nothing unless the file is shared in that way.
  [[nodiscard]] SemaphoreHold TakeSemaphore();

  // Appends the text, indented. When this returns, the text survives the end of the process.
  void Write(std::string_view text);
  // The same, with the LogLock held.
  void WriteLocked(std::string_view text);
  // Closes the file, and no longer counts among its users.
  void Leave();

  void Indent(int steps) { indent_depth_ += steps; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

 private:
  // What tells the processes of one file about each other.
  struct Membership {
    std::shared_ptr<platform::NamedMutex> semaphore;
    std::unique_ptr<platform::NamedMapping> presence;
  };

  void Exchange(Membership& membership);
  bool Append(std::string_view text);

  Sharing sharing_ = Sharing::kNone;
  std::atomic<bool> enabled_ = true;
  std::atomic<int32_t> indent_depth_ = 0;
  std::atomic<bool> first_user_ = true;
  std::atomic<bool> semaphore_stuck_ = false;

  // Under the LogLock.
  std::string path_;
  std::string full_path_;  // The process may change its current folder.
  bool must_empty_ = false;
  bool cut_short_ = false;  // The file ends in part of a line.
  platform::File file_;
  Membership membership_;
};

}  // namespace qel::diagnostics
