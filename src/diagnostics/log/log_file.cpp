#include "diagnostics/log/log_file.h"

#include <algorithm>

#include "diagnostics/log/log_lock.h"
#include "runtime/text/path_text.h"

namespace qel::diagnostics {
namespace {

using platform::NamedMapping;
using platform::NamedMutex;

std::string SharedFileName(std::string path) {
  std::ranges::replace_if(path, IsPathSeparator<char>, '!');
  return "Global\\QVsem!" + path;
}

// Null if it cannot be had, as is the next.
std::shared_ptr<NamedMutex> OpenSemaphore(const std::string& path) {
  return NamedMutex::Open(SharedFileName(path)).value_or(nullptr);
}

// Unlike the semaphore, it can be opened while the other processes are kept out. So the one that
// finds itself first has emptied the file before any other writes to it.
std::unique_ptr<NamedMapping> OpenPresence(const std::string& path) {
  auto presence = NamedMapping::Open(SharedFileName(path), 1);
  return presence.ok() ? std::move(*presence) : nullptr;
}

// A last line without its end stays as it is.
std::string Indented(std::string_view text, int64_t depth) {
  constexpr int64_t kStep = 4;
  constexpr int64_t kDeepest = 199;
  std::string indented;
  for (size_t end = text.find('\n'); end != text.npos; end = text.find('\n')) {
    indented.append(std::min(kStep * depth, kDeepest), ' ').append(text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
  return indented.append(text);
}

}  // namespace

std::string WithLogExtension(std::string path) {
  constexpr std::string_view kExtension = ".log";
  if (!EqualsIgnoringCase(path.substr(ExtensionStart(path)), kExtension)) path += kExtension;
  return path;
}

SemaphoreHold::SemaphoreHold(std::shared_ptr<NamedMutex> semaphore, std::atomic<bool>& stuck) {
  using namespace std::chrono_literals;
  if (semaphore == nullptr) return;
  // A holder keeps it for one line; one that has not let go within a second is stopped, and costs
  // each other process that one wait.
  const bool held = semaphore->Lock(stuck ? 0ms : 1000ms) != NamedMutex::Outcome::kNotLocked;
  stuck = !held;
  if (held) semaphore_ = std::move(semaphore);
}

SemaphoreHold::~SemaphoreHold() {
  if (semaphore_ != nullptr) semaphore_->Unlock();
}

bool LogFile::Switch(const std::string& path, Start start, std::string_view header) {
  std::string own_path = path;
  std::string full_path = platform::FullPath(path).value_or(path);
  // Our own presence must not count when the path stays the same.
  Membership next;
  Exchange(next);
  next = {sharing_ == Sharing::kSemaphore ? OpenSemaphore(path) : nullptr, nullptr};
  const SemaphoreHold hold(next.semaphore, semaphore_stuck_);
  if (sharing_ != Sharing::kNone) next.presence = OpenPresence(path);
  first_user_ = next.presence == nullptr || next.presence->created();

  const LogLock lock;
  std::swap(membership_, next);
  path_.swap(own_path);
  full_path_.swap(full_path);
  (void)file_.Close();
  cut_short_ = false;
  must_empty_ = start == Start::kAfresh && first_user_;
  const bool opened = Append(first_user_ && enabled() ? header : "");
  // By the time that a shared file can be opened, it may hold the lines of others.
  if (sharing_ != Sharing::kNone) must_empty_ = false;
  return opened;
}

// Named objects are opened and closed outside the lock.
void LogFile::Exchange(Membership& membership) {
  const LogLock lock;
  std::swap(membership_, membership);
}

std::string LogFile::path() const {
  const LogLock lock;
  return path_;
}

SemaphoreHold LogFile::TakeSemaphore() {
  std::shared_ptr<NamedMutex> semaphore;
  if (sharing_ == Sharing::kSemaphore) {
    const LogLock lock;
    semaphore = membership_.semaphore;
  }
  if (semaphore != nullptr && semaphore->inherited()) {
    const std::string own_path = path();
    Membership own = {OpenSemaphore(own_path), OpenPresence(own_path)};
    semaphore = own.semaphore;
    Exchange(own);
  }
  return {std::move(semaphore), semaphore_stuck_};
}

void LogFile::Write(std::string_view text) {
  const LogLock lock;
  WriteLocked(text);
}

void LogFile::WriteLocked(std::string_view text) {
  if (!enabled()) return;
  const int32_t depth = indent_depth_;
  if (depth > 0) {
    Append(Indented(text, depth));
  } else {
    Append(text);
  }
}

void LogFile::Leave() {
  Membership former;
  Exchange(former);
  const LogLock lock;
  (void)file_.Close();
}

// Always in append mode: a forked child, or a process that has lost the channel, writes beside us.
bool LogFile::Append(std::string_view text) {
  using platform::Disposition;
  if (!file_.is_open()) {
    platform::Result<platform::File> opened = platform::File::Open(
        full_path_,
        {.access = platform::Access::kWrite,
         .disposition = must_empty_ ? Disposition::kCreateAlways : Disposition::kOpenAlways,
         .append = true});
    if (!opened.ok()) return false;
    file_ = std::move(*opened);
    must_empty_ = false;
  }
  std::string ended;
  if (cut_short_) text = ended.append(1, '\n').append(text);
  const platform::Transfer written = file_.Write(text);
  if (written.ok()) {
    cut_short_ = false;
  } else if (written.count != 0) {
    // The disk had room for part of the text. The others of the file wait for us or write
    // through us, so its end is ours to take back; else the next text begins on a line of its own.
    const platform::Result<uint64_t> size = file_.Size();
    const bool taken_back =
        size.ok() && *size >= written.count && file_.Resize(*size - written.count).ok();
    if (!taken_back) cut_short_ = text[written.count - 1] != '\n';
  }
  if (sharing_ == Sharing::kSemaphore) (void)file_.Close();
  return true;
}

}  // namespace qel::diagnostics
