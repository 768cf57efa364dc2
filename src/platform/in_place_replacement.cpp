// A kill at any step leaves the file with its old content and no mark, or with the mark and a
// whole, synced journal, which the next open copies over it again. A full disk is met while the
// journal is written or while the room is reserved, before the file changes. A journal that a mark
// named goes when the copy is finished, or when another replacement or an emptying open supersedes
// the mark; one whose writer was killed after the mark went is removed by the next replacement in
// place of the same file. A living writer's journal is locked and stays.
#include "platform/in_place_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <qeldiag/platform/native_path.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_locks.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/system_call.h"
#include "platform/whole_files.h"

namespace qel::platform {
namespace {

constexpr char kMarkName[] = "user.qeldiag.replacing";
constexpr char kMarkFormat[] = "qeldiag-journal-1";
constexpr size_t kMarkRoom = PATH_MAX + 128;
constexpr size_t kPieceSize = 128 * 1024;

// One byte beyond every share claim and every region that callers may lock: whoever writes the
// file over in place, or finishes such a copy, holds it.
constexpr off_t kReplacementLock = (off_t{1} << 62) + (off_t{5} << 56);

// What the mark says of the journal.
struct Mark {
  uint64_t length = 0;
  uint32_t checksum = 0;
  dev_t device = 0;
  ino_t inode = 0;
  std::string native_journal;

  std::string Text() const {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%s %llu %08x %llu %llu ", kMarkFormat,
                  static_cast<unsigned long long>(length), static_cast<unsigned>(checksum),
                  static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
    return numbers + native_journal;
  }

  static std::optional<Mark> Parse(std::string_view text) {
    Mark mark;
    const auto number = [&](auto& value, int base = 10) {
      while (text.starts_with(' ')) text.remove_prefix(1);
      unsigned long long parsed = 0;
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), parsed, base);
      if (error != std::errc() || end == text.data()) return false;
      value = static_cast<std::remove_reference_t<decltype(value)>>(parsed);
      text.remove_prefix(end - text.data());
      return true;
    };
    if (!text.starts_with(kMarkFormat)) return std::nullopt;
    text.remove_prefix(sizeof kMarkFormat - 1);
    if (!number(mark.length) || !number(mark.checksum, 16) || !number(mark.device) ||
        !number(mark.inode) || !text.starts_with(' ') || text.size() < 2) {
      return std::nullopt;
    }
    mark.native_journal = text.substr(1);
    return mark;
  }
};

// A descriptor of our own, closed with this.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Waits a second at most for the lock of replacements; it ends with the descriptor's close.
Status LockReplacement(int descriptor) {
  return AwaitByteLock(descriptor, F_WRLCK, kReplacementLock);
}

void UnlockReplacement(int descriptor) {
  struct flock lock = {
      .l_type = F_UNLCK, .l_whence = SEEK_SET, .l_start = kReplacementLock, .l_len = 1, .l_pid = 0};
  std::ignore = Uninterrupted([&] { return fcntl(descriptor, F_OFD_SETLK, &lock); });
}

std::optional<std::string> ReadMarkText(int descriptor) {
  char text[kMarkRoom];
  const ssize_t size = fgetxattr(descriptor, kMarkName, text, sizeof text);
  if (size < 0) return std::nullopt;
  return std::string(text, size);
}

std::optional<Mark> ReadMark(int descriptor) {
  const std::optional<std::string> text = ReadMarkText(descriptor);
  if (!text) return std::nullopt;
  const std::optional<Mark> mark = Mark::Parse(*text);
  // A mark that is not ours, or damaged, still says that the content may be mixed.
  return mark ? mark : std::optional<Mark>(Mark{});
}

Status Sync(int descriptor) {
  return StatusOf(SystemCall(Call::kSync, [&] { return fsync(descriptor); }));
}

void SyncFolder(const std::string& native_folder) {
  const Descriptor folder(open(native_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) std::ignore = Uninterrupted([&] { return fsync(folder.get()); });
}

// The checksum of the journal's first `length` bytes, or nothing when they cannot all be read.
std::optional<uint32_t> Checksum(int journal, uint64_t length) {
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  uLong checksum = crc32_z(0, nullptr, 0);
  for (uint64_t done = 0; done < length;) {
    const size_t wanted = std::min<uint64_t>(kPieceSize, length - done);
    const ssize_t read =
        SystemCall(Call::kRead, [&] { return pread(journal, piece.get(), wanted, done); });
    if (read <= 0) return std::nullopt;
    checksum = crc32_z(checksum, reinterpret_cast<const Bytef*>(piece.get()), read);
    done += read;
  }
  return static_cast<uint32_t>(checksum);
}

// Copies the journal over the target, which then bears no mark. Each step may be repeated after a
// kill, by whoever finishes the copy.
Status CopyOver(int target, int journal, const Mark& mark) {
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  for (uint64_t done = 0; done < mark.length;) {
    const size_t wanted = std::min<uint64_t>(kPieceSize, mark.length - done);
    const ssize_t read =
        SystemCall(Call::kRead, [&] { return pread(journal, piece.get(), wanted, done); });
    if (read <= 0) return read < 0 ? Status::FromErrno() : Status(EIO);
    for (ssize_t written = 0; written < read;) {
      const ssize_t count = SystemCall(Call::kWrite, [&] {
        return pwrite(target, piece.get() + written, read - written, done + written);
      });
      if (count <= 0) return count < 0 ? Status::FromErrno() : Status(ENOSPC);
      written += count;
    }
    done += read;
  }
  Status status =
      StatusOf(SystemCall(Call::kWrite, [&] { return ftruncate(target, mark.length); }));
  if (status.ok()) status = StatusOf(SystemCall(Call::kSync, [&] { return fdatasync(target); }));
  if (!status.ok()) return status;
  // The mark goes for good before the journal that it names.
  if (SystemCall(Call::kWrite, [&] { return fremovexattr(target, kMarkName); }) != 0 &&
      errno != ENODATA) {
    return Status::FromErrno();
  }
  if (status = Sync(target); !status.ok()) return status;
  struct stat named;
  if (lstat(mark.native_journal.c_str(), &named) == 0 && named.st_dev == mark.device &&
      named.st_ino == mark.inode) {
    std::ignore = SystemCall(Call::kRemove, [&] { return unlink(mark.native_journal.c_str()); });
  }
  return {};
}

// The start of the name of every journal for this file. The name binds a journal to the one file
// that it was written for: a mark that a writer of another file copied or made up cannot send a
// file of ours over that one, nor take ours away.
std::string JournalPrefix(const struct stat& target) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "replacing-%llx-%llx-",
                static_cast<unsigned long long>(target.st_dev),
                static_cast<unsigned long long>(target.st_ino));
  return prefix;
}

bool IsJournalFor(std::string_view native_path, const struct stat& target,
                  const struct stat& journal) {
  const size_t slash = native_path.rfind('/');
  return slash != std::string::npos &&
         native_path.substr(slash + 1).starts_with(JournalPrefix(target)) &&
         S_ISREG(journal.st_mode) && journal.st_nlink == 1 && journal.st_uid == geteuid();
}

bool IsJournalOf(const Mark& mark, const struct stat& target, const struct stat& journal) {
  return IsJournalFor(mark.native_journal, target, journal) && journal.st_dev == mark.device &&
         journal.st_ino == mark.inode && static_cast<uint64_t>(journal.st_size) == mark.length;
}

// A living writer holds this lock on its journal, so that no clean-up takes it away.
int LockJournal(int descriptor, short type) {
  struct flock lock = {.l_type = type, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1, .l_pid = 0};
  return Uninterrupted([&] { return fcntl(descriptor, F_OFD_SETLK, &lock); });
}

// Removes a journal of the file that no mark needs any more, unless its writer still lives.
void RemoveStaleJournal(const std::string& native_path, const struct stat& target) {
  const Descriptor journal(
      open(native_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat found, named;
  if (journal.get() < 0 || fstat(journal.get(), &found) != 0 ||
      !IsJournalFor(native_path, target, found) || LockJournal(journal.get(), F_RDLCK) != 0) {
    return;
  }
  if (lstat(native_path.c_str(), &named) == 0 && named.st_dev == found.st_dev &&
      named.st_ino == found.st_ino) {
    std::ignore = SystemCall(Call::kRemove, [&] { return unlink(native_path.c_str()); });
  }
}

// Removes what replacements of the file that were killed left in the folder, but `kept`.
void SweepJournals(const std::string& native_folder, const struct stat& target,
                   const std::string& kept) {
  const std::string prefix = JournalPrefix(target);
  std::vector<std::string> stale;
  if (DIR* const folder = opendir(native_folder.c_str())) {
    while (const dirent* const entry = readdir(folder)) {
      std::string path = native_folder + '/' + entry->d_name;
      if (std::string_view(entry->d_name).starts_with(prefix) && path != kept) {
        stale.push_back(std::move(path));
      }
    }
    closedir(folder);
  }
  for (const std::string& path : stale) RemoveStaleJournal(path, target);
}

// A journal in memory is gone after a restart, and with it the only whole copy of either content
// if the power failed during the copy.
bool OutlivesARestart(int journal) {
  struct statfs found;
  return fstatfs(journal, &found) == 0 && found.f_type != TMPFS_MAGIC &&
         found.f_type != RAMFS_MAGIC;
}

// Removes the journal unless a mark has come to name it.
class JournalName {
 public:
  explicit JournalName(std::string native_path) : native_path_(std::move(native_path)) {}
  JournalName(const JournalName&) = delete;
  JournalName& operator=(const JournalName&) = delete;
  ~JournalName() {
    if (!native_path_.empty()) unlink(native_path_.c_str());
  }
  void Keep() { native_path_.clear(); }

 private:
  std::string native_path_;
};

}  // namespace

Status ReplaceInPlace(const File& target, const std::function<Status(File&)>& fill) {
  struct stat target_identity;
  if (fstat(target.descriptor(), &target_identity) != 0) return Status::FromErrno();
  const Result<std::string> folder = SpecialFolder(Folder::kTemporary);
  if (!folder.ok()) return folder.status();
  Result<UniqueFile> journal =
      CreateUniqueFile(*folder, JournalPrefix(target_identity), kPrivateFile);
  if (!journal.ok()) return journal.status();
  JournalName name(journal->native_path);
  if (LockJournal(journal->file.descriptor(), F_WRLCK) != 0) return Status::FromErrno();
  if (!OutlivesARestart(journal->file.descriptor())) return Status(EXDEV);

  Status status = fill(journal->file);
  if (status.ok()) status = journal->file.Sync();
  const Result<uint64_t> length = status.ok() ? journal->file.Size() : Result<uint64_t>(status);
  if (!length.ok()) return length.status();
  const std::optional<uint32_t> checksum = Checksum(journal->file.descriptor(), *length);
  if (!checksum) return Status(EIO);
  struct stat identity;
  if (fstat(journal->file.descriptor(), &identity) != 0) return Status::FromErrno();
  const Mark mark = {*length, *checksum, identity.st_dev, identity.st_ino, journal->native_path};
  SyncFolder(QelToNativePath(*folder));

  const int descriptor = target.descriptor();
  if (status = LockReplacement(descriptor); !status.ok()) return status;
  // The copy never meets a full disk: the room is taken first, unseen by readers.
  if (*length != 0) {
    status = StatusOf(SystemCall(Call::kWrite, [&] {
      return fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(*length));
    }));
  }
  // What an earlier replacement that was cut short left: the content may be mixed until its copy
  // is finished, or until ours is.
  const std::optional<std::string> earlier = ReadMarkText(descriptor);
  const std::optional<Mark> superseded = earlier ? Mark::Parse(*earlier) : std::nullopt;
  const std::string text = mark.Text();
  if (status.ok()) {
    status = StatusOf(SystemCall(Call::kWrite, [&] {
      return fsetxattr(descriptor, kMarkName, text.data(), text.size(), 0);
    }));
  }
  const bool marked = status.ok();
  if (status.ok()) status = Sync(descriptor);
  if (!status.ok()) {
    // Unless our mark was made durable, the content as it was is all that readers can meet, and
    // an earlier mark that ours took the place of is still needed to finish its copy.
    if (marked && earlier) {
      std::ignore = fsetxattr(descriptor, kMarkName, earlier->data(), earlier->size(), 0);
    } else if (marked) {
      std::ignore = fremovexattr(descriptor, kMarkName);
    }
    UnlockReplacement(descriptor);
    return status;
  }
  name.Keep();
  // Our mark is durable: what earlier replacements left has served.
  SweepJournals(QelToNativePath(*folder), target_identity, journal->native_path);
  if (superseded && !superseded->native_journal.empty()) {
    RemoveStaleJournal(superseded->native_journal, target_identity);
  }
  status = CopyOver(descriptor, journal->file.descriptor(), mark);
  UnlockReplacement(descriptor);
  return status;
}

Status FinishReplacementInPlace(int descriptor) {
  if (!ReadMark(descriptor)) [[likely]]
    return {};
  char own[sizeof "/proc/self/fd/" + 10];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
  const Descriptor writer(SystemCall(Call::kOpen, [&] { return open(own, O_WRONLY | O_CLOEXEC); }));
  if (writer.get() < 0) return Status(kSharingViolation);
  if (const Status locked = LockReplacement(writer.get()); !locked.ok()) return locked;
  // Whoever held the lock may have finished meanwhile.
  const std::optional<Mark> mark = ReadMark(writer.get());
  if (!mark) return {};
  const Descriptor journal(SystemCall(Call::kOpen, [&] {
    return open(mark->native_journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  }));
  struct stat target, found;
  // Only a journal that we wrote for this file, whole, may go over it.
  if (journal.get() < 0 || fstat(writer.get(), &target) != 0 || fstat(journal.get(), &found) != 0 ||
      !IsJournalOf(*mark, target, found) ||
      Checksum(journal.get(), mark->length) != mark->checksum) {
    return Status(kSharingViolation);
  }
  return CopyOver(writer.get(), journal.get(), *mark);
}

void SupersedeReplacementInPlace(int descriptor) {
  const std::optional<Mark> mark = ReadMark(descriptor);
  if (!mark) return;
  std::ignore = fremovexattr(descriptor, kMarkName);
  struct stat target;
  if (!mark->native_journal.empty() && fstat(descriptor, &target) == 0) {
    RemoveStaleJournal(mark->native_journal, target);
  }
}

void ForgetReplacementInPlace(int descriptor) {
  struct stat target;
  if (fstat(descriptor, &target) == 0 && target.st_nlink == 0) {
    SupersedeReplacementInPlace(descriptor);
  }
}

}  // namespace qel::platform
