#include <qeldiag/platform/native_path.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

constexpr size_t kPieceSize = 128 * 1024;

// A file that is written beside the place where it shall appear, and removed unless it gets there.
class Draft {
 public:
  Draft() = default;
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;
  ~Draft() {
    if (!unique_.native_path.empty()) unlink(unique_.native_path.c_str());
  }

  Status Create(std::string_view target, unsigned permissions) {
    Result<UniqueFile> created = CreateUniqueFile(FolderPart(target), ".qel", permissions);
    if (created.ok()) unique_ = std::move(*created);
    return created.status();
  }

  File& file() { return unique_.file; }

  Status Replace(std::string_view target) {
    const Result<std::string> to = ToNativePath(target);
    if (!to.ok()) return to.status();
    const auto replace = [&] { return rename(unique_.native_path.c_str(), to->c_str()); };
    return Move([&] { return StatusOf(SystemCall(Call::kRename, replace)); });
  }

  Status Publish(std::string_view target) {
    return Move([&] { return Rename(unique_.path, target); });
  }

 private:
  Status Move(auto move) {
    Status status = unique_.file.Close();
    if (status.ok()) status = move();
    if (status.ok()) unique_.native_path.clear();
    return status;
  }

  UniqueFile unique_;
};

// Only a privileged process can keep another user's ownership.
Status InheritRights(const File& heir, const File& old) {
  struct stat status;
  if (fstat(old.descriptor(), &status) != 0) return Status::FromErrno();
  if (fchown(heir.descriptor(), status.st_uid, status.st_gid) != 0) {
    std::ignore = fchown(heir.descriptor(), -1, status.st_gid);
  }
  std::ignore = fchmod(heir.descriptor(), status.st_mode & ACCESSPERMS);
  return {};
}

// Replaces a file by what `fill(File&)` writes.
Status Replace(std::string_view path, unsigned permissions, auto fill) {
  Result<File> old = File::Open(path, {Access::kWrite});
  if (!old.ok() && old.error() != ENOENT) return old.status();
  if (old.ok()) {
    const Result<FileStatus> status = old->GetStatus();
    if (!status.ok()) return status.status();
    if (!status->is_regular) return fill(*old);
  }

  const std::string target = RealPath(path).value_or(std::string(path));
  Draft draft;
  Status status = draft.Create(target, old.ok() ? kPrivateFile : permissions);
  if (status.error() == EACCES && old.ok()) {
    status = old->Resize(0);
    return status.ok() ? fill(*old) : status;
  }
  if (status.ok() && old.ok()) status = InheritRights(draft.file(), *old);
  if (status.ok()) status = fill(draft.file());
  return status.ok() ? draft.Replace(target) : status;
}

Status WriteDurably(File& file, std::string_view content) {
  const Transfer written = file.Write(content);
  return written.ok() ? file.Sync() : written.status;
}

Status CopyContent(File& source, File& target) {
  const auto piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  for (;;) {
    const Transfer read = source.Read(piece.get(), kPieceSize);
    if (!read.ok()) return read.status;
    const Transfer written = target.Write(piece.get(), read.count);
    if (!written.ok() || read.count < kPieceSize) return written.status;
  }
}

// As far as the target's file system and owner allow.
void CopyAttributes(const File& source, const File& target) {
  struct stat status;
  if (const Result<FileStatus> kind = target.GetStatus();
      !kind.ok() || !kind->is_regular || fstat(source.descriptor(), &status) != 0) {
    return;
  }
  const timespec times[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, status.st_mtim};
  futimens(target.descriptor(), times);
  fchmod(target.descriptor(), status.st_mode & ACCESSPERMS);
}

Result<std::string> ReadAll(File& file) {
  // The size is only a hint: files grow, and those of the kernel claim to be empty.
  constexpr size_t kSlack = 4096;
  std::string content;
  for (size_t room = file.Size().value_or(0) + kSlack;; room = content.size()) {
    const size_t used = content.size();
    content.resize(used + room);
    const Transfer read = file.Read(content.data() + used, room);
    if (!read.ok()) return read.status;
    content.resize(used + read.count);
    if (read.count < room) return content;
  }
}

}  // namespace

Result<std::string> ReadWholeFile(std::string_view path) {
  Result<File> file = File::Open(path);
  return file.ok() ? ReadAll(*file) : file.status();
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

  return Replace(to, kPrivateFile, [&](File& target) {
    const Status status = CopyContent(*source, target);
    if (!status.ok()) return status;
    CopyAttributes(*source, target);
    // Old content gives way only to a copy that is safely on the medium.
    return existing.ok() ? target.Sync() : status;
  });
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
