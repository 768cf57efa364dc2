#include "diagnostics/log/log_writer.h"

#include "diagnostics/component.h"
#include "diagnostics/log/timestamp.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "runtime/text/format.h"
#include "runtime/text/path_text.h"

namespace qel::diagnostics {

LogWriter::Turn::Turn(LogWriter& writer, Kind kind)
    : writer_(writer), semaphore_(writer.file_.TakeSemaphore()) {
  CLogMapChannel* const channel = writer.channel_.get();
  if (channel == nullptr) {
    if (writer.file_.sharing() != Sharing::kSemaphore) lock_.emplace();
    return;
  }
  // A process that keeps its file to itself is none of the channel's business, and so waits for
  // no other process. Whether it does changes only under the LogLock, or in a Session of ours.
  while (true) {
    if (kind == kLine) {
      lock_.emplace();
      if (!channel->shares()) return;
      lock_.reset();
    }
    session_.emplace(channel->channel());
    if (!session_->ok()) break;
    if (kind == kChannelWide || channel->shares()) return;
    session_.reset();
  }
  // Without the channel, at least our own lines keep their order.
  if (kind == kLine) lock_.emplace();
}

LogWriter::Turn::~Turn() {
  if (has_channel()) writer_.channel_->Settle();
}

LineStamp LogWriter::Turn::NextLineStamp(bool with_ticks) {
  return has_channel() ? writer_.channel_->NextLineStamp(*session_)
                       : writer_.counter_.Next(with_ticks);
}

void LogWriter::Turn::Write(std::string_view text) {
  if (!writer_.stopped_) writer_.Deliver(*this, text);
}

void LogWriter::Turn::SendMonitorRecord(const CRawLogLine& line, std::string_view text) {
  if (has_channel()) writer_.channel_->SendMonitorRecord(*session_, line, text);
}

void LogWriter::Deliver(Turn& turn, std::string_view text) {
  if (turn.has_channel() && file_.enabled()) return channel_->Write(*turn.session_, text);
  if (turn.holds_log_lock()) return file_.WriteLocked(text);
  file_.Write(text);
}

void LogWriter::Start(const LogConfiguration& configuration,
                      const std::string& configuration_path) {
  constexpr size_t kLongestProcessPath = 259;
  process_path_ = platform::ExecutablePath().value_or("").substr(0, kLongestProcessPath);
  process_name_ = std::string_view(process_path_).substr(NameStart(process_path_));
  const std::string header = Header(configuration.modules, configuration_path);
  // A file that the host has chosen already stays.
  std::string path = file_.path();
  if (path.empty()) path = configuration.log_file;
  if (configuration.append) start_ = LogFile::Start::kAppending;

  file_.set_sharing(configuration.sharing);
  // Kept only once nothing can fail any more, since it refers to the configuration.
  std::unique_ptr<CLogMapChannel> channel;
  if (configuration.sharing == Sharing::kChannel) {
    channel = CLogMapChannel::Open(file_, counter_, configuration.modules);
  }
  const bool has_header = OpenFirstFile(channel.get(), path, header);
  channel_ = std::move(channel);
  started_by_ = platform::CurrentProcessId();
  if (!has_header) Attempt([this] { Turn(*this).Write(ProcessLine("New process")); });
}

// False when another process has begun the file.
bool LogWriter::OpenFirstFile(CLogMapChannel* channel, const std::string& path,
                              std::string_view header) {
  std::optional<ipc::Session> session;
  if (channel != nullptr) session.emplace(channel->channel());
  std::optional<std::string> served_path;
  const bool has_channel = session && session->ok();
  if (has_channel) served_path = channel->Join(*session, path);

  // Without the channel we cannot know whose log the file is.
  const bool may_be_anothers =
      served_path || (file_.sharing() == Sharing::kChannel && !has_channel);
  file_.Switch(served_path.value_or(path), may_be_anothers ? LogFile::Start::kAppending : start_,
               served_path ? "" : header);
  if (has_channel) channel->GreetMonitor(*session);
  return !served_path && file_.is_first_user();
}

std::string LogWriter::Header(const Definitions& modules,
                              const std::string& configuration_path) const {
  constexpr size_t kRuleLength = 80;
  std::string header =
      Format("Log file generated on %s\nIni file: %s\nHost: %s\n", LocalTimestamp().c_str(),
             configuration_path.c_str(), platform::ComputerName().c_str());
  header.append(kRuleLength, '-').append("\n<MODULES>");
  for (const CLogParam& module : modules) {
    if (module.state != ModuleState::kActive) continue;
    header += Format(" %s(%.2s)", module.name.c_str(), LevelName(module.level));
  }
  return header + "\n" + ProcessLine("New process") + "\n";
}

std::string LogWriter::ProcessLine(const char* event) const {
  return Format("<LOG_SYS> %s: %s (PID %u)\n", event, process_path_.c_str(),
                platform::CurrentProcessId());
}

bool LogWriter::SetLogFile(std::string path) {
  path = WithLogExtension(std::move(path));
  std::optional<ipc::Session> session;
  if (channel_ != nullptr) session.emplace(channel_->channel());
  const bool opened =
      file_.Switch(path, file_.is_first_user() ? start_ : LogFile::Start::kAppending);
  if (session && session->ok()) channel_->Advertise(*session, path);
  return opened;
}

void LogWriter::Stop() {
  // A forked child has not announced itself, and what it would leave is its parent's.
  if (started_by_ != platform::CurrentProcessId() || stopped_.exchange(true)) return;
  {
    Turn turn(*this, Turn::kChannelWide);
    Attempt([&] { Deliver(turn, ProcessLine("Process exit")); });
    if (turn.has_channel()) Attempt([&] { channel_->Leave(*turn.session_); });
    if (channel_ != nullptr) channel_->channel().Close();
  }
  file_.Leave();
}

}  // namespace qel::diagnostics
