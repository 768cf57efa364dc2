// Replacing a file goes through a draft beside it, which takes its place by a rename once it is
// synced, so that a kill or a power cut leaves the old file or the new one, and a full disk the old
// one; a killed writer's draft is removed by the next. Where no draft can be made, the file is
// written over in place through a journal (in_place_replacement.cpp), with the same outcome for
// the library's next open of it.
#include "platform/whole_files.h"
#include "platform/file_locks.h"

#include <fcntl.h>
#include <qeldiag/platform/native_path.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock.h"
#include "platform/file_locks.h"
#include "platform/file_system.h"
#include "platform/in_place_replacement.h"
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
int LockDraft(int descriptor, short type) {
  struct flock lock = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1, .l_pid = 0};
  return Uninterrupted([&] { return fcntl(descriptor, F_OFD_SETLK, &lock); });
}

// Waits for the draft's lock. A file that another user holds is not waited for at all.
Status AwaitDraft(int descriptor, bool ours) {
  return AwaitByteLock(descriptor, F_RDLCK, 0,
                       ours ? kWriterPatience : std::chrono::milliseconds(0));
}

// Removes what a writer that died left at the draft's name, once any living writer is done with
// its own draft there. kSharingViolation when the name stays held.
Status ClearDraftName(const std::string& native_path) {
  const int descriptor = SystemCall(Call::kOpen, [&] {
    return open(native_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (descriptor < 0) {
    if (errno == ENOENT) return {};
    // Another user's file that we may not even read.
    struct stat named;
    const int error = errno;
    return error == EACCES && lstat(native_path.c_str(), &named) == 0 ? Status(kSharingViolation)
                                                                      : Status(error);
  }
  struct stat locked, named;
  Status status = StatusOf(fstat(descriptor, &locked));
  if (status.ok()) status = AwaitDraft(descriptor, locked.st_uid == geteuid());
  // A living writer takes its draft away before it lets go of the lock.
  if (status.ok() && lstat(native_path.c_str(), &named) == 0 && named.st_ino == locked.st_ino &&
      named.st_dev == locked.st_dev) {
    status = StatusOf(SystemCall(Call::kRemove, [&] { return unlink(native_path.c_str()); }));
  }
  close(descriptor);
  return status;
}

// The name is needed now: what holds it and cannot be removed shares the file with us.
Status TakeDraftName(const std::string& native_path) {
  const Status cleared = ClearDraftName(native_path);
  return cleared.ok() || cleared.error() == kSharingViolation ? cleared : Status(kSharingViolation);
}

// The bits that the process's mask takes from a new file's permissions.
unsigned CreationMask() {
  const Result<std::string> status = ReadWholeFile("/proc/self/status");
  constexpr std::string_view kField = "\nUmask:\t";
  const size_t at = status.ok() ? status->find(kField) : std::string::npos;
  if (at == std::string::npos) return S_IRWXG | S_IRWXO;  // The safe guess: nobody else.
  unsigned mask = 0;
  std::from_chars(status->data() + at + kField.size(), status->data() + status->size(), mask, 8);
  return mask & ACCESSPERMS;
}

// The folder whose entry is the file's name.
std::string NativeFolderOf(const std::string& native_path) {
  const size_t slash = native_path.rfind('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : native_path.substr(0, slash);
}

// Makes the names that the folder was given or lost last outlive a power cut.
void SyncFolder(const std::string& native_folder) {
  const int descriptor = open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  std::ignore = Uninterrupted([&] { return fsync(descriptor); });
  close(descriptor);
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
    native_folder_ = NativeFolderOf(native_target_);
    native_draft_ = QelToNativePath(DraftPath(target));
    if (Status status = ClearDraftName(native_draft_); !status.ok()) {
      // A folder that we may not change holds no draft of ours either, and a name that another
      // user keeps there may not be needed.
      if (status.error() != EACCES && status.error() != EPERM) return status;
    }
    const std::string folder =
        FolderPart(target).empty() ? std::string(".") : QelToNativePath(FolderPart(target));
    int descriptor = SystemCall(Call::kOpen, [&] {
      return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    });
    if (descriptor >= 0) {
      // Nobody can open an unnamed file; it is made private before it gets a name.
      struct stat created;
      if (fstat(descriptor, &created) != 0 || fchmod(descriptor, kPrivateFile) != 0) {
        const Status failed = Status::FromErrno();
        close(descriptor);
        return failed;
      }
      mode_ = created.st_mode & ACCESSPERMS;
    } else if (LacksUnnamedFiles(errno)) {
      // A named draft is private from its first moment, whatever the mask.
      const auto create = [&] {
        return open(native_draft_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                    kPrivateFile);
      };
      descriptor = SystemCall(Call::kOpen, create);
      // Another writer of the same file was quicker; it is done once its lock is free.
      if (descriptor < 0 && errno == EEXIST) {
        const Status cleared = TakeDraftName(native_draft_);
        if (!cleared.ok()) return cleared;
        descriptor = SystemCall(Call::kOpen, create);
      }
      named_ = descriptor >= 0;
      mode_ = permissions & ~CreationMask();
    }
    if (descriptor < 0) return Status::FromErrno();
    file_ = File::Adopt(descriptor);
    return StatusOf(LockDraft(descriptor, F_WRLCK));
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
      if (status.error() == EEXIST) {
        status = TakeDraftName(native_draft_);
        if (status.ok()) status = Link(native_draft_);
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
      SyncFolder(native_folder_);
    }
    const Status closed = file_.Close();
    return moved.ok() ? closed : moved;
  }

  File file_;
  std::string native_target_;
  std::string native_folder_;
  std::string native_draft_;
  bool named_ = false;
  unsigned mode_ = kPrivateFile;
};

// A file that is written over in place must be open nowhere else: a reader would meet the old
// content and the new one mixed. It is opened again in place of `old`, denying all others, and
// kSharingViolation when another has it open or it is another file by now.
Result<File> OpenAlone(std::string_view path, File& old) {
  const Result<FileStatus> before = old.GetStatus();
  if (!before.ok()) return before.status();
  if (Status closed = old.Close(); !closed.ok()) return closed;
  Result<File> alone =
      File::Open(path, {.access = Access::kWrite, .share = Share::kExclusive, .replacing = true});
  if (!alone.ok()) return alone.status();
  const Result<FileStatus> now = alone->GetStatus();
  if (!now.ok()) return now.status();
  return now->identity == before->identity ? std::move(alone)
                                           : Result<File>(Status(kSharingViolation));
}

// Replaces a file by what `fill(File&)` writes.
Status Replace(std::string_view path, unsigned permissions, auto fill,
               const std::optional<Attributes>& attributes = std::nullopt) {
  Result<File> old = File::Open(path, {.access = Access::kWrite, .replacing = true});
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
    Result<File> alone = OpenAlone(path, *old);
    if (!alone.ok()) return alone.status();
    status = ReplaceInPlace(*alone, fill);
    if (status.ok() && attributes) {
      attributes->ApplyTimes(*alone);
      std::ignore = fchmod(alone->descriptor(), attributes->mode);
    }
    return status;
  }
  if (status.ok() && old.ok()) status = draft.TakeRightsOf(*old);
  if (status.ok()) status = fill(draft.file());
  if (status.ok() && attributes) {
    attributes->ApplyTimes(draft.file());
    draft.SetMode(attributes->mode);
  }
  if (status.ok()) status = draft.Replace();
  // A copy in place that a kill cut short has nothing left to finish once the old file is gone.
  if (status.ok() && old.ok()) ForgetReplacementInPlace(old->descriptor());
  return status;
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
  return Replace(path, permissions, fill);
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
