// One log file for several processes: the first is its server, which numbers the lines of all, and
// the others are its clients. Also the way to a monitor.
//
// Every operation runs inside a Session of the channel, which is what guards this object: the
// handlers never run at the same time. A client appends its lines itself, in the Session in which
// the server numbered them, so no line is ever in the hands of another process, which may be
// stopped or die with it. Whatever the server cannot be made to do, a client does itself.
//
// A process that writes its own file for nobody else needs no Session for its lines: shares()
// tells, under the LogLock. The handlers run under the LogLock too, so they keep out of such lines.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/ipc/channel.h"
#include "diagnostics/log/definition.h"
#include "diagnostics/log/line_counter.h"
#include "diagnostics/log/log_file.h"
#include "diagnostics/log/log_messages.h"

namespace qel::diagnostics {

class CLogMapChannel {
 public:
  // Null when the channel cannot be opened, as when all its slots are taken.
  static std::unique_ptr<CLogMapChannel> Open(LogFile& file, LineCounter& counter,
                                              const Definitions& definitions);

  ipc::Channel& channel() { return *channel_; }

  // Becomes a client of the path's server and returns the path as that one spells it, or else
  // becomes the server.
  std::optional<std::string> Join(ipc::Session& session, const std::string& path);
  void GreetMonitor(ipc::Session& session);
  // After the file has been switched.
  void Advertise(ipc::Session& session, const std::string& path);

  LineStamp NextLineStamp(ipc::Session& session);
  void Write(ipc::Session& session, std::string_view text);
  void SendMonitorRecord(ipc::Session& session, const CRawLogLine& line, std::string_view text);

  // A server hands the file to its first client.
  void Leave(ipc::Session& session);

  // Whether our lines go to a server or a monitor, or clients send us theirs, which are numbered
  // in one sequence with ours. It turns true at once, and false only at the end of a Session.
  bool shares() const { return shares_; }
  // At the end of a Session of ours.
  void Settle();

 private:
  struct Client {
    ipc::Peer peer;
    // The process id that it attached with, until the file has been told of it.
    std::optional<uint32_t> unannounced;
  };

  CLogMapChannel(LogFile& file, LineCounter& counter, const Definitions& definitions)
      : file_(file), counter_(counter), definitions_(definitions) {}

  void Publish(const ipc::Turn& turn);
  ipc::Delivery AskServer(ipc::Session& session, LogCommand command, const ipc::Body& body = {});
  void ReplaceServer(ipc::Session& session);
  void FollowServer(ipc::Session& session);
  void AnnounceNewServer();
  void HandOver(ipc::Session& session);

  bool SharesNow() const;
  bool Handle(ipc::Message& message);
  bool Dispatch(ipc::Message& message);
  bool OnAttach(ipc::Message& message);
  bool OnWrite(ipc::Message& message);
  bool OnTakeOver(ipc::Message& message);
  bool OnModuleIds(ipc::Message& message);
  bool OnModuleInfo(ipc::Message& message);
  void AnnounceClient(ipc::Peer sender);
  bool IsOwnClient(const ipc::Turn& turn, uint32_t slot) const;

  LogFile& file_;
  LineCounter& counter_;
  const Definitions& definitions_;

  uint32_t path_hash_ = 0;
  std::optional<ipc::Peer> server_;
  std::chrono::nanoseconds server_rests_until_ = {};
  std::optional<ipc::Peer> monitor_;
  std::array<std::optional<Client>, kLogSlotCount> clients_;
  std::atomic<bool> shares_ = false;  // Changed under the LogLock.

  std::unique_ptr<ipc::Channel> channel_;  // Last, so that its listener ends first.
};

}  // namespace qel::diagnostics
