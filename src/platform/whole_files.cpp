#include <fcntl.h>
#include <qeldiag/platform/native_path.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

constexpr size_t kPieceSize = 128 * 1024;

// The one name that a draft of `target` may have: beside it, and the same for every save of it, so
// that the next save finds what a killed one left.
std::string DraftPath(std::string_view target) {
  uint32_t hash = 2166136261;  // FNV-1a of the file's own name.
  for (const char c : target.substr(FolderPart(target).size())) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619;
  }
  char name[sizeof ".qel01234567.tmp"];
  std::snprintf(name, sizeof name, ".qel%08X.tmp", static_cast<unsigned>(hash));
  return JoinPath(FolderPart(target), name);
}

// A draft's writer holds this lock on it as long as it lives, and the lock dies with the writer.
int LockDraft(int descriptor, short type, int command) {
  struct flock lock = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1, .l_pid = 0};
  return Uninterrupted([&] { return fcntl(descriptor, command, &lock); });
}

// Removes what a writer that died left at the draft's name, once any living writer is done with
// its own draft there.
Status ClearDraftName(const std::string& native_path) {
  const int descriptor = SystemCall(Call::kOpen, [&] {
    return open(native_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor < 0) return errno == ENOENT ? Status() : Status::FromErrno();
  struct stat locked, named;
  Status status = StatusOf(LockDraft(descriptor, F_RDLCK, F_OFD_SETLKW));
  if (status.ok()) status = StatusOf(fstat(descriptor, &locked));
  // A living writer takes its draft away before it lets go of the lock.
  if (status.ok() && lstat(native_path.c_str(), &named) == 0 && named.st_ino == locked.st_ino &&
      named.st_dev == locked.st_dev) {
    status = StatusOf(SystemCall(Call::kRemove, [&] { return unlink(native_path.c_str()); }));
  }
  close(descriptor);
  return status;
}

bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives an unnamed file its first name. Through /proc, because the direct way needs a privilege.
int LinkUnnamed(int descriptor, const char* native_path) {
  char own[sizeof "/proc/self/fd/" + 10];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
  const int result = linkat(AT_FDCWD, own, AT_FDCWD, native_path, AT_SYMLINK_FOLLOW);
  if (result == 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return result;
  return linkat(descriptor, "", AT_FDCWD, native_path, AT_EMPTY_PATH);
}

// What a copy takes over besides the content, as far as the target's file system and owner allow.
struct Attributes {
  timespec modified;
  unsigned mode;

  void ApplyTimes(const File& file) const {
    const timespec times[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, modified};
    std::ignore = futimens(file.descriptor(), times);
  }
};

// The new content of a file, written where nobody else can read it before it takes its place. It
// is unnamed where the file system allows; a named draft is removed unless it gets there, and by
// the next save of the same file if its writer was killed.
class Draft {
 public:
  Draft() = default;
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;
  ~Draft() {
    if (named_) unlink(native_draft_.c_str());
  }

  // `permissions` are those of a new file; they apply once it is in place.
  Status Create(std::string_view target, unsigned permissions) {
    const Result<std::string> native_target = ToNativePath(target);
    if (!native_target.ok()) return native_target.status();
    native_target_ = *native_target;
    native_draft_ = QelToNativePath(DraftPath(target));
    if (Status status = ClearDraftName(native_draft_); !status.ok()) {
      // A folder that we may not change holds no draft of ours either.
      if (status.error() != EACCES && status.error() != EPERM) return status;
    }
    const std::string folder =
        FolderPart(target).empty() ? std::string(".") : QelToNativePath(FolderPart(target));
    int descriptor = SystemCall(Call::kOpen, [&] {
      return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    });
    if (descriptor < 0 && LacksUnnamedFiles(errno)) {
      const auto create = [&] {
        return open(native_draft_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                    permissions);
      };
      descriptor = SystemCall(Call::kOpen, create);
      // Another writer of the same file was quicker; it is done once its lock is free.
      if (descriptor < 0 && errno == EEXIST) {
        const Status cleared = ClearDraftName(native_draft_);
        if (!cleared.ok()) return cleared;
        descriptor = SystemCall(Call::kOpen, create);
      }
      named_ = descriptor >= 0;
    }
    if (descriptor < 0) return Status::FromErrno();
    file_ = File::Adopt(descriptor);
    struct stat created;
    if (fstat(descriptor, &created) != 0) return Status::FromErrno();
    mode_ = created.st_mode & ACCESSPERMS;
    if (fchmod(descriptor, mode_ & kPrivateFile) != 0) return Status::FromErrno();
    return StatusOf(LockDraft(descriptor, F_WRLCK, F_OFD_SETLK));
  }

  File& file() { return file_; }
  void SetMode(unsigned mode) { mode_ = mode; }

  // The rights that the file shall have, in place of a new file's.
  Status TakeRightsOf(const File& old) {
    struct stat status;
    if (fstat(old.descriptor(), &status) != 0) return Status::FromErrno();
    // Only a privileged process can keep another user's ownership.
    if (fchown(file_.descriptor(), status.st_uid, status.st_gid) != 0) {
      std::ignore = fchown(file_.descriptor(), -1, status.st_gid);
    }
    mode_ = status.st_mode & ACCESSPERMS;
    return {};
  }

  // Takes the place of the target, which may exist.
  Status Replace() {
    if (!named_) {
      // A free name is taken at once; an existing file gives way only to a rename.
      const Status linked = Link(native_target_);
      if (linked.error() != EEXIST) return Finish(linked);
      Status status = Link(native_draft_);
      if (status.error() == EEXIST && ClearDraftName(native_draft_).ok()) {
        status = Link(native_draft_);
      }
      if (!status.ok()) return status;
      named_ = true;
    }
    const auto replace = [&] { return rename(native_draft_.c_str(), native_target_.c_str()); };
    return Finish(StatusOf(SystemCall(Call::kRename, replace)));
  }

  // Appears at the target; EEXIST when the name is taken.
  Status Publish(std::string_view target) {
    if (!named_) return Finish(Link(native_target_));
    return Finish(Rename(FromNativePath(native_draft_), target));
  }

 private:
  Status Link(const std::string& native_path) {
    return StatusOf(SystemCall(
        Call::kRename, [&] { return LinkUnnamed(file_.descriptor(), native_path.c_str()); }));
  }

  // Once the file is in place it has no draft's name, and gets its own rights.
  Status Finish(Status moved) {
    if (moved.ok()) {
      named_ = false;
      std::ignore = fchmod(file_.descriptor(), mode_);
    }
    const Status closed = file_.Close();
    return moved.ok() ? closed : moved;
  }

  File file_;
  std::string native_target_;
  std::string native_draft_;
  bool named_ = false;
  unsigned mode_ = kPrivateFile;
};

// Cuts what a failed write added. Taking room away never fails for want of it.
void CutBack(const File& file, uint64_t size) {
  std::ignore = Uninterrupted([&] { return ftruncate(file.descriptor(), size); });
}

// Where no draft can be made, the new content is first written after the old, which proves that the
// medium holds it, and only then moved over the old. Only a kill during that move mixes the two.
Status OverwriteInPlace(File& old, std::string_view path, auto fill) {
  const Result<File> reader = File::Open(path, {.ignore_sharing = true});
  if (!reader.ok()) return reader.status();
  const Result<uint64_t> old_size = old.Size();
  if (!old_size.ok()) return old_size.status();
  Status status = old.Seek(*old_size);
  if (status.ok()) status = fill(old);
  const Result<uint64_t> size = old.Size();
  if (status.ok()) status = size.status();
  if (!status.ok()) {
    CutBack(old, *old_size);
    return status;
  }
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  const uint64_t new_size = *size - *old_size;
  for (uint64_t done = 0; done < new_size && status.ok();) {
    const Transfer read = reader->ReadAt(*old_size + done, piece.get(),
                                         std::min<uint64_t>(kPieceSize, new_size - done));
    const Transfer written = read.ok() ? old.WriteAt(done, piece.get(), read.count) : read;
    status = written.count == 0 && written.ok() ? Status(EIO) : written.status;
    done += written.count;
  }
  if (status.ok()) status = old.Resize(new_size);
  return status.ok() ? old.Sync() : status;
}

// Replaces a file by what `fill(File&)` writes.
Status Replace(std::string_view path, unsigned permissions, auto fill,
               const std::optional<Attributes>& attributes = std::nullopt) {
  Result<File> old = File::Open(path, {Access::kWrite});
  if (!old.ok() && old.error() != ENOENT) return old.status();
  if (old.ok()) {
    const Result<FileStatus> status = old->GetStatus();
    if (!status.ok()) return status.status();
    if (!status->is_regular) return fill(*old);
  }

  const std::string target = RealPath(path).value_or(std::string(path));
  Draft draft;
  Status status = draft.Create(target, permissions);
  if (status.error() == EACCES && old.ok()) {
    status = OverwriteInPlace(*old, target, fill);
    if (status.ok() && attributes) {
      attributes->ApplyTimes(*old);
      std::ignore = fchmod(old->descriptor(), attributes->mode);
    }
    return status;
  }
  if (status.ok() && old.ok()) status = draft.TakeRightsOf(*old);
  if (status.ok()) status = fill(draft.file());
  if (status.ok() && attributes) {
    attributes->ApplyTimes(draft.file());
    draft.SetMode(attributes->mode);
  }
  return status.ok() ? draft.Replace() : status;
}

Status WriteDurably(File& file, std::string_view content) {
  const Transfer written = file.Write(content);
  return written.ok() ? file.Sync() : written.status;
}

Status CopyContent(File& source, File& target) {
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  for (uint64_t left = source.SizeToRead(); left > 0;) {
    const size_t wanted = std::min<uint64_t>(left, kPieceSize);
    const Transfer read = source.Read(piece.get(), wanted);
    if (!read.ok()) return read.status;
    left -= read.count;
    const Transfer written = target.Write(piece.get(), read.count);
    if (!written.ok() || read.count < wanted) return written.status;
  }
  return Status();
}

// A file without a name in the temporary folder, gone with its last descriptor.
Result<File> CreateScratchFile() {
  const Result<std::string> folder = SpecialFolder(Folder::kTemporary);
  if (!folder.ok()) return folder.status();
  const Result<std::string> native = ToNativePath(*folder);
  if (!native.ok()) return native.status();
  const int descriptor = SystemCall(
      Call::kOpen, [&] { return open(native->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (descriptor < 0) return Status::FromErrno();
  return File::Adopt(descriptor);
}

// Up to the size the file tells (see File::SizeToRead). EFBIG for one that tells no size and holds
// more than a reader takes.
Result<std::string> ReadAll(File& file) {
  constexpr size_t kFirstGuess = 4096;
  const Result<uint64_t> size = file.Size();
  const bool sized = size.ok() && *size != 0;
  // One beyond the limit tells a file that is too large from one that just fits.
  const uint64_t wanted = sized ? *size : kMostUnsizedBytes + 1;
  std::string content;
  for (uint64_t room = sized ? wanted : kFirstGuess;;) {
    const size_t used = content.size();
    content.resize(used + room);
    const Transfer read = file.Read(content.data() + used, room);
    if (!read.ok()) return read.status;
    content.resize(used + read.count);
    if (content.size() == wanted && !sized) return Status(EFBIG);
    if (content.size() == wanted || read.count < room) return content;
    room = std::min<uint64_t>(wanted - content.size(), content.size());
  }
}

}  // namespace

Result<std::string> ReadWholeFile(std::string_view path) {
  Result<File> file = File::Open(path);
  return file.ok() ? ReadAll(*file) : file.status();
}

Result<std::string> ReadPlainFile(std::string_view path) {
  Result<File> file = File::Open(path, {.no_wait = true});
  if (!file.ok()) return file.status();
  const Result<FileStatus> status = file->GetStatus();
  if (!status.ok()) return status.status();
  return status->is_regular ? ReadAll(*file) : Status(EACCES);
}

Result<std::string> ReadTrustedFile(std::string_view path) {
  Result<File> file = File::Open(path, {.wary = true});
  if (!file.ok()) return file.status();
  const Result<FileStatus> status = file->GetStatus();
  if (!status.ok()) return status.status();
  const bool trusted = status->is_regular && (status->owner == geteuid() || status->owner == 0);
  return trusted ? ReadAll(*file) : Status(EACCES);
}

Status ReplaceFile(std::string_view path, std::string_view content, unsigned permissions) {
  return Replace(path, permissions, [&](File& file) { return WriteDurably(file, content); });
}

Status ReplaceFileWith(std::string_view path, const std::function<Status(File&)>& fill,
                       unsigned permissions) {
  // Where the old file is written over in place, the file that the content goes to is not empty,
  // and `fill` may write anywhere in its own. It then writes into a scratch file first.
  return Replace(path, permissions, [&](File& file) {
    const Result<uint64_t> size = file.Size();
    if (!size.ok() || *size == 0) return fill(file);
    Result<File> scratch = CreateScratchFile();
    if (!scratch.ok()) return scratch.status();
    Status status = fill(*scratch);
    if (status.ok()) status = scratch->Seek(0);
    return status.ok() ? CopyContent(*scratch, file) : status;
  });
}

Status PublishFile(std::string_view path, std::string_view content, unsigned permissions) {
  Draft draft;
  Status status = draft.Create(path, permissions);
  if (status.ok()) status = WriteDurably(draft.file(), content);
  return status.ok() ? draft.Publish(path) : status;
}

Status CopyFile(std::string_view from, std::string_view to) {
  Result<File> source = File::Open(from);
  if (!source.ok()) return source.status();
  const Result<FileStatus> original = source->GetStatus();
  if (!original.ok()) return original.status();
  const Result<FileStatus> existing = GetStatus(to);
  if (existing.ok() && existing->identity == original->identity) return Status(kSharingViolation);

  struct stat status;
  if (fstat(source->descriptor(), &status) != 0) return Status::FromErrno();
  const Attributes attributes = {status.st_mtim, status.st_mode & ACCESSPERMS};
  return Replace(
      to, kPrivateFile,
      [&](File& target) {
        const Status copied = CopyContent(*source, target);
        // Old content gives way only to a copy that is safely on the medium.
        return copied.ok() && existing.ok() ? target.Sync() : copied;
      },
      attributes);
}

Result<UniqueFile> CreateUniqueFile(std::string_view folder, std::string_view prefix,
                                    unsigned permissions) {
  constexpr unsigned kNumbers = 0x10000;
  const auto first = MonotonicTime().count();
  for (unsigned tried = 0; tried < kNumbers; ++tried) {
    char ending[sizeof "FFFF.tmp"];
    std::snprintf(ending, sizeof ending, "%04X.tmp",
                  static_cast<unsigned>(first + tried) % kNumbers);
    std::string path = JoinPath(folder, prefix) + ending;
    std::string native_path = QelToNativePath(path);
    Result<File> file = File::Open(path, {.access = Access::kReadWrite,
                                          .disposition = Disposition::kCreateNew,
                                          .permissions = permissions});
    if (file.ok()) return UniqueFile{std::move(path), std::move(native_path), std::move(*file)};
    if (file.error() != EEXIST) return file.status();
  }
  return Status(EEXIST);
}

}  // namespace qel::platform
