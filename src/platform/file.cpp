#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_locks.h"
#include "platform/file_system.h"
#include "platform/in_place_replacement.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

// Never O_TRUNC: a file is emptied only once the open is known to be allowed.
int OpenFlags(const OpenOptions& options) {
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= options.access == Access::kRead    ? O_RDONLY
           : options.access == Access::kWrite ? O_WRONLY
                                              : O_RDWR;
  if (options.disposition != Disposition::kOpenExisting) flags |= O_CREAT;
  if (options.disposition == Disposition::kCreateNew) flags |= O_EXCL;
  if (options.append) flags |= O_APPEND;
  if (options.write_through) flags |= O_DSYNC;
  if (options.wary) flags |= O_NOFOLLOW;
  if (options.wary || options.no_wait) flags |= O_NONBLOCK;
  return flags;
}

struct Opened {
  int descriptor;
  bool is_new;  // Known to have been created by this open.
};

Result<Opened> OpenNative(const std::string& native, const OpenOptions& options) {
  const auto open_with = [&](int flags) {
    return SystemCall(Call::kOpen,
                      [&] { return open(native.c_str(), flags, options.permissions); });
  };
  const int flags = OpenFlags(options);
  // Whoever creates a read-only file may write to it, so then it matters who created it.
  if ((flags & O_CREAT) != 0 && (options.permissions & kWritePermissions) == 0) {
    if (const int descriptor = open_with(flags | O_EXCL); descriptor >= 0) {
      return Opened{descriptor, true};
    }
  }
  if (const int descriptor = open_with(flags); descriptor >= 0) {
    return Opened{descriptor, (flags & O_EXCL) != 0};
  }
  return Status(errno == EISDIR ? EACCES : errno == ENOTDIR ? ENOENT : errno);
}

// Repeats `step(bytes done)` until all is done, it fails or it moves nothing.
Transfer Repeat(Call kind, size_t size, auto step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = SystemCall(kind, [&] { return step(done); });
    if (count < 0) return {done, Status::FromErrno()};
    if (count == 0) return {done, Status(kind == Call::kWrite ? ENOSPC : 0)};
    done += count;
  }
  return {done};
}

}  // namespace

FileStatus FileStatus::From(const struct ::stat& status) {
  return {.identity = {status.st_dev, status.st_ino},
          .size = static_cast<uint64_t>(status.st_size),
          .access_time = status.st_atime,
          .modification_time = status.st_mtime,
          .change_time = status.st_ctime,
          .mode = status.st_mode,
          .is_folder = S_ISDIR(status.st_mode),
          .is_regular = S_ISREG(status.st_mode),
          .read_only = (status.st_mode & kWritePermissions) == 0,
          .owner = status.st_uid};
}

Result<File> File::Open(std::string_view path, const OpenOptions& options) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  const Result<Opened> opened = OpenNative(*native, options);
  if (!opened.ok()) return opened.status();
  File file;
  file.descriptor_ = opened->descriptor;
  file.opener_ = CurrentProcessId();

  const Result<FileStatus> status = file.GetStatus();
  if (!status.ok()) {
    if (opened->is_new) unlink(native->c_str());
    return status.status();
  }
  const bool writing = options.access != Access::kRead;
  if (status->is_folder || (writing && status->read_only && !opened->is_new)) return Status(EACCES);
  file.seekable_ = status->is_regular || lseek(file.descriptor_, 0, SEEK_CUR) >= 0;
  if (!status->is_regular) return file;
  const bool emptying = options.disposition == Disposition::kCreateAlways;
  // A replacement in place that was cut short is finished before anybody reads the file.
  if (!opened->is_new && !options.replacing && !emptying) {
    if (const Status finished = FinishReplacementInPlace(file.descriptor_); !finished.ok()) {
      return finished;
    }
  }

  Status result;
  if (!options.ignore_sharing) result = ClaimShare(file.descriptor_, options.access, options.share);
  if (result.ok() && emptying && status->size != 0) result = file.Resize(0);
  if (!result.ok()) return result;
  if (emptying && !opened->is_new) SupersedeReplacementInPlace(file.descriptor_);
  return file;
}

namespace {

// Another user's process may hold a file that this one may not open, and any process one that this
// one cannot open just now. Only a file that is gone or a link has no opens to heed.
Status CheckUnopened(std::string_view path, const Status& refused) {
  if (refused.error() == ENOENT || refused.error() == ELOOP) return {};
  const Result<FileStatus> status = GetStatus(path);
  if (!status.ok() || !status->is_regular) return {};
  return TestShare(status->identity, Access::kReadWrite, Share::kDenyNone);
}

// Only a file has share modes, and opening anything else to ask could disturb its users, as a
// pipe's writer that waits for a reader.
bool MayBeShared(std::string_view path) {
  const Result<FileStatus> status = GetStatus(path);
  return !status.ok() || status->is_regular;
}

}  // namespace

Status CheckRemovable(std::string_view path) {
  if (!MayBeShared(path)) return {};
  const Result<File> file = File::Open(path, {.ignore_sharing = true, .wary = true});
  if (!file.ok()) return CheckUnopened(path, file.status());
  return TestShare(file->descriptor(), Access::kReadWrite, Share::kDenyNone);
}

Result<File> ClaimRemoval(std::string_view path) {
  if (!MayBeShared(path)) return File();
  Result<File> file = File::Open(path, {.ignore_sharing = true, .wary = true});
  if (!file.ok()) {
    const Status held = CheckUnopened(path, file.status());
    if (!held.ok()) return held;
    return File();
  }
  if (const Status claimed = ClaimShare(file->descriptor(), Access::kReadWrite, Share::kDenyNone);
      !claimed.ok()) {
    return claimed;
  }
  return file;
}

File File::Adopt(int descriptor) {
  File file;
  file.descriptor_ = descriptor;
  file.opener_ = CurrentProcessId();
  file.seekable_ = true;
  return file;
}

File::File(File&& other) noexcept
    : descriptor_(other.Release()), opener_(other.opener_), seekable_(other.seekable_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    descriptor_ = other.Release();
    opener_ = other.opener_;
    seekable_ = other.seekable_;
  }
  return *this;
}

Transfer File::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  return Repeat(Call::kRead, size, [&](size_t done) {
    return pread(descriptor_, static_cast<char*>(buffer) + done, size - done, offset + done);
  });
}

Transfer File::WriteAt(uint64_t offset, const void* data, size_t size) const {
  return Repeat(Call::kWrite, size, [&](size_t done) {
    return pwrite(descriptor_, static_cast<const char*>(data) + done, size - done, offset + done);
  });
}

Transfer File::Read(void* buffer, size_t size) {
  return Repeat(Call::kRead, size, [&](size_t done) {
    return read(descriptor_, static_cast<char*>(buffer) + done, size - done);
  });
}

Transfer File::Write(const void* data, size_t size) {
  return Repeat(Call::kWrite, size, [&](size_t done) {
    return write(descriptor_, static_cast<const char*>(data) + done, size - done);
  });
}

Status File::Seek(uint64_t position) { return StatusOf(lseek(descriptor_, position, SEEK_SET)); }

Result<FileStatus> File::GetStatus() const {
  struct stat status;
  if (SystemCall(Call::kStatus, [&] { return fstat(descriptor_, &status); }) != 0) {
    return Status::FromErrno();
  }
  return FileStatus::From(status);
}

Result<uint64_t> File::Size() const {
  const Result<FileStatus> status = GetStatus();
  if (!status.ok()) return status.status();
  return status->size;
}

uint64_t File::SizeToRead() const {
  const Result<uint64_t> size = Size();
  return size.ok() && *size != 0 ? *size : kMostUnsizedBytes;
}

Status File::Resize(uint64_t size) const {
  return StatusOf(SystemCall(Call::kWrite, [&] { return ftruncate(descriptor_, size); }));
}

Status File::Sync() const {
  const Status status = StatusOf(SystemCall(Call::kSync, [&] { return fdatasync(descriptor_); }));
  // A device or a pipe has no medium to wait for.
  return status.error() == EINVAL ? Status() : status;
}

Status File::Lock(uint64_t offset, uint64_t size) const {
  return LockRegion(descriptor_, offset, size);
}

Status File::Unlock(uint64_t offset, uint64_t size) const {
  return UnlockRegion(descriptor_, offset, size);
}

Status File::Close() {
  if (!is_open()) return {};
  // A child forked meanwhile shares this open. It must neither keep our locks alive nor end them.
  if (opener_ == CurrentProcessId()) DropAllLocks(descriptor_);
  // The descriptor is closed even when a signal interrupts the call.
  return close(Release()) == 0 || errno == EINTR ? Status() : Status::FromErrno();
}

}  // namespace qel::platform
