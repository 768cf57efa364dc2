/*
 * Opens files on disk as streams and raises platform failures as _FM_ERROR codes. OpenPlainFile
 * turns the mode bits into platform options and gives the opened file to a PlainFile, whose
 * buffered operations each run under that file's mutex. The same object stands in a roster from
 * construction to destruction, through which FlushPlainFiles reaches the files still open at exit.
 * One write counter, shared by all plain files, decides when a simulated write failure is due.
 */
#include <qeldiag/diagnostics/error_state.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "diagnostics/errors/record_error.h"
#include "filemanager/backends/plain.h"
#include "filemanager/manager.h"
#include "filemanager/trace.h"
#include "files/error_mapping.h"
#include "platform/buffered_file.h"
#include "platform/roster.h"
#include "runtime/text/convert.h"

namespace qel::fm {
namespace {

using platform::Access;
using platform::Disposition;
using platform::Share;

// An open mode for the platform, and as the trace shows it.
struct Opening {
  const char16_t* text;
  platform::OpenOptions options;
};

// The first match wins, so FM_SHARE_DENY_NONE overrides any other sharing bit, and a mode without
// sharing bits denies nothing.
Share ShareOf(uint32_t mode) {
  if (HasAny(mode, FM_SHARE_DENY_NONE)) return Share::kDenyNone;
  if (HasAny(mode, FM_SHARE_DENY_READ)) return Share::kDenyRead;
  if (HasAny(mode, FM_SHARE_DENY_WRITE)) return Share::kDenyWrite;
  return HasAny(mode, FM_SHARE_EXCLUSIVE) ? Share::kExclusive : Share::kDenyNone;
}

// Rests on the order of Share's enumerators: the value 0 gives 0x40, 1 gives 0x30 and 3 gives
// 0x10.
int TracedShare(Share share) { return 0x40 - 0x10 * static_cast<int>(share); }

Opening OpeningOf(uint32_t mode) {
  const Share share = ShareOf(mode);
  // A mode with any writing bit skips this and is opened for reading as well, whether or not it
  // has FM_READ.
  if (!HasAny(mode, kWriting))
    return {HasAny(mode, FM_READ) ? u"rb" : u"b", {.access = Access::kRead, .share = share}};
  // Tested before the creating bits, because a mode that has both must keep the contents:
  // kCreateAlways would empty the file.
  if (HasAny(mode, FM_APPEND))
    return {u"a+b", {Access::kReadWrite, Disposition::kOpenAlways, share, /*append=*/true}};
  if (HasAny(mode, kCreating))
    return {u"w+b", {Access::kReadWrite, Disposition::kCreateAlways, share}};
  return {u"r+b", {Access::kReadWrite, Disposition::kOpenExisting, share}};
}

// Of all plain files, since the library was loaded.
constinit std::atomic<int64_t> g_write_count = 0;

// A negative setting turns the simulation off. With 3, counts 1 and 2 pass and every count from 3
// on fails.
bool IsFailureSimulated(int64_t write_count) {
  const int first_to_fail = sts_simulateWriteError;
  return first_to_fail >= 0 && write_count >= first_to_fail;
}

// A file whose unwritten bytes the exit routine writes, unless a thread is in the middle of a call.
class ExitFlushedFile {
 public:
  using All = platform::Roster<ExitFlushedFile>;

  // Holds the mutex for one expression. In `file_->Read(...)` the outer arrow returns this as a
  // temporary, the inner one reaches the file, and the lock goes when the full expression ends.
  // Using `file_->` twice in one expression would lock the same mutex twice on one thread, which
  // std::mutex does not allow.
  struct InUse {
    platform::BufferedFile* operator->() const { return file; }

    std::unique_lock<std::mutex> lock;
    platform::BufferedFile* file;
  };

  explicit ExitFlushedFile(platform::BufferedFile file) : file_(std::move(file)) {
    All().Add(this);
  }
  // Leaves the roster before the members are destroyed, so that a flush does not find a file that
  // is half gone.
  ~ExitFlushedFile() { All().Remove(this); }

  InUse operator->() { return {std::unique_lock(mutex_), &file_}; }
  // Flushing changes neither of these.
  uint64_t position() const { return file_.position(); }
  const platform::File& unbuffered() const { return file_.file(); }

  void FlushIfIdle() {
    // Only tries the lock: waiting could hang the exit on a thread that never finishes its call.
    if (const std::unique_lock lock(mutex_, std::try_to_lock); lock) file_.FlushOwn();
  }

 private:
  std::mutex mutex_;
  platform::BufferedFile file_;
};

class PlainFile final : public Element {
 public:
  PlainFile(std::string path, uint32_t mode, platform::BufferedFile file)
      : path_(std::move(path)), mode_(mode), file_(std::move(file)) {}

  void Close() override { RequireOk(file_->Close()); }
  void Commit() override { RequireOk(file_->Flush()); }

  ElementPtr Clone() override {
    // The clone has a buffer of its own and reads from the file, so bytes still buffered here must
    // be written first.
    Commit();
    // With the creating bits left in, opening the file a second time would empty it.
    auto file = platform::BufferedFile::Open(path_, OpeningOf(mode_ & ~kCreating).options);
    RequireOk(file.status());
    auto clone = std::make_unique<PlainFile>(path_, mode_, std::move(*file));
    clone->Seek(Tell(), kFromStart);
    TraceAt(SourcePosition::Here(), LC_ASSERT, "lNewOffset == (LONGLONG )lOffset");
    return clone;
  }

  uint32_t Read(void* buffer, uint32_t size) override {
    const platform::Transfer read = file_->Read(buffer, size);
    // Reading fewer bytes than asked for, or none at the end, is no failure; the caller learns it
    // from the count.
    RequireOk(read.status);
    return read.count;
  }

  uint32_t Write(const void* data, uint32_t size) override {
    // Null with size 0 writes nothing and leaves the counter alone, yet it still fails once the
    // simulation has set in.
    if (data == nullptr) {
      if (size > 0 || IsFailureSimulated(g_write_count)) FailWrite(FILE_IO_ERR);
      return 0;
    }
    const platform::Transfer written = file_->Write(data, size);
    // The value of this very increment is tested below, since writes to other files may move the
    // shared counter on in the meantime.
    const int64_t write_count = ++g_write_count;
    // A real failure is reported before a simulated one, so its own code is not hidden. A
    // simulated failure comes after the bytes have been accepted.
    if (!written.ok()) FailWrite(ErrnoToFMError(written.status));
    if (IsFailureSimulated(write_count)) FailWrite(FILE_IO_ERR);
    return size;
  }

  uint64_t Seek(int64_t offset, uint32_t origin) override {
    RequireOk(file_->Seek(offset, origin == kFromCurrent ? platform::Origin::kCurrent
                                  : origin == kFromEnd   ? platform::Origin::kEnd
                                                         : platform::Origin::kStart));
    return Tell();
  }

  uint64_t Tell() override { return file_.position(); }

  uint64_t Size() override {
    const platform::Result<uint64_t> size = file_->Size();
    RequireOk(size.status());
    return *size;
  }

  void Resize(uint64_t size) override {
    // A size above INT32_MAX is refused before the file is touched. Here any failure becomes
    // FILE_IO_ERR, whatever the platform's status.
    Require(size <= INT32_MAX && file_->Resize(size).ok(), FILE_IO_ERR);
    Seek(size, kFromStart);
  }

  void Synchronize() override { Seek(0, kFromCurrent); }

  // As many bytes as the file has, but from the position on.
  void LockRegion(uint32_t wait_ms) override {
    platform::Status status;
    for (uint32_t tries_left = kLockTries; tries_left > 0; --tries_left) {
      // Taken anew for each try, as the file's size may have changed, and kept because
      // UnlockRegion must name the same region even after the position has moved.
      locked_ = {Tell(), Size()};
      status = file_.unbuffered().Lock(locked_.offset, locked_.size);
      if (status.ok()) return;
      LogError(kFileManagerModule, "CNormalFile::Lock%i", ErrnoToFMError(status));
      // The pauses grow as the tries run out: a wait_ms of 1000 gives 200, 250, 333, 500 and 1000
      // ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms / tries_left));
    }
    RequireOk(status);
  }

  void UnlockRegion() override {
    RequireOk(file_.unbuffered().Unlock(locked_.offset, locked_.size));
  }

  // Each piece counts as a write, and a simulated failure comes at its very piece.
  bool JoinsPieces() const override { return !IsFailureSimulated(INT64_MAX); }

  uint32_t WritePieces(const void* data, uint32_t size) override {
    // Adds all pieces but the last, which Write counts itself: three full pieces add 2 here and 1
    // there. The size must be above 0, or size - 1 would wrap; CopyTo passes only what a read has
    // returned.
    g_write_count += (size - 1) / kCopyPieceSize;
    return Write(data, size);
  }

 private:
  static constexpr uint32_t kLockTries = 5;

  struct Region {
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // Leaves the code in the error record, with the path, and in the global I/O error before
  // throwing, so both are set when a handler runs.
  [[noreturn]] void FailWrite(_FM_ERROR code) const {
    RecordError(code, path_.c_str());
    kQelSetGlobalIOError(code);
    Raise(code);
  }

  // Path and mode are kept because Clone opens the file again by them.
  const std::string path_;
  const uint32_t mode_;
  ExitFlushedFile file_;
  Region locked_;
};

}  // namespace

ElementPtr OpenPlainFile(std::u16string_view path, uint32_t mode) {
  const Opening opening = OpeningOf(mode);
  LogTrace(kFileManagerModule, "CNormalFile::OpenStream()");
  LogTrace(kFileManagerModule, "_wfsopen(%S, %S, %d)", std::u16string(path).c_str(), opening.text,
           TracedShare(opening.options.share));
  std::string name = ToUtf8(path);
  // A mode without any kReading bit does not reach the disk: EINVAL stands in for the result and
  // is raised below as FILE_INVALIDPARAMETER_ERR.
  auto file = HasAny(mode, kReading) ? platform::BufferedFile::Open(name, opening.options)
                                     : platform::Status(EINVAL);
  if (!file.ok()) LogError(kFileManagerModule, "_wfsopen error");
  RequireOk(file.status());
  LogTrace(kFileManagerModule, "_wfsopen OK");
  return std::make_unique<PlainFile>(std::move(name), mode, std::move(*file));
}

void FlushPlainFiles() {
  for (ExitFlushedFile* file : ExitFlushedFile::All()) file->FlushIfIdle();
}

// The cases here go before the general mapping, which sees only what they leave over.
_FM_ERROR ErrnoToFMError(platform::Status status) {
  switch (status.error()) {
    case EBADF:
      return FILE_INVALIDHANDLE_ERR;
    case EEXIST:
      return FILE_ALREADYEXIST_ERR;
    case EINVAL:
      return FILE_INVALIDPARAMETER_ERR;
    case ENAMETOOLONG:
      return FILE_SYNTAX_ERR;
    case ENOTEMPTY:
      return FILE_DIRNOTEMPTY_ERR;
    case platform::kLockViolation:
      return FILE_LOCKVIOLATION_ERR;
    default:
      return QelErrnoToError(status, FILE_IO_ERR);
  }
}

}  // namespace qel::fm
