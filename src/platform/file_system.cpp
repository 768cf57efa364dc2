#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/folder_reader.h"
#include "platform/heap.h"
#include "platform/path.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

// Calls `call(native path)`, which reports failure by -1 and errno.
Status WithNativePath(std::string_view path, auto call) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  const Status status = StatusOf(Uninterrupted([&] { return call(native->c_str()); }));
  // A path that leads through a file is just another path that does not exist.
  return status.error() == ENOTDIR ? Status(ENOENT) : status;
}

int RenameWithoutReplacing(const char* from, const char* to) {
  const int result = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (result == 0 || errno != EINVAL) return result;
  // This file system cannot test and rename in one step.
  struct stat status;
  if (lstat(to, &status) != 0) return rename(from, to);
  errno = EEXIST;
  return -1;
}

Status MoveByCopying(std::string_view from, std::string_view to) {
  if (const Result<FileStatus> source = GetStatus(from); !source.ok() || !source->is_regular) {
    return Status(EXDEV);
  }
  // The empty file reserves the name.
  Status status = File::Open(to, {Access::kWrite, Disposition::kCreateNew}).status();
  if (!status.ok()) return status;
  status = CopyFile(from, to);
  if (status.ok()) status = WithNativePath(from, unlink);
  if (!status.ok()) (void)WithNativePath(to, unlink);
  return status;
}

}  // namespace

bool IsLink(std::string_view path) {
  struct stat status;
  const auto look = [&](const char* name) { return lstat(name, &status); };
  return WithNativePath(WithoutFinalSeparators(path), look).ok() && S_ISLNK(status.st_mode);
}

Result<FileStatus> GetStatus(std::string_view path) {
  struct stat status;
  const Status found = WithNativePath(path, [&](const char* name) { return stat(name, &status); });
  if (!found.ok()) return found;
  return FileStatus::From(status);
}

Result<std::string> RealPath(std::string_view path) {
  HeapPtr<char> real;
  const Status found = WithNativePath(path, [&](const char* name) {
    real.reset(realpath(name, nullptr));
    return real ? 0 : -1;
  });
  if (!found.ok()) return found;
  return FromNativePath(real.get());
}

bool Exists(std::string_view path) { return GetStatus(path).ok(); }

bool IsFolder(std::string_view path) {
  const Result<FileStatus> status = GetStatus(path);
  return status.ok() && status->is_folder;
}

Status CheckAccess(std::string_view path, Access access) {
  const Result<FileStatus> status = GetStatus(path);
  if (!status.ok()) return status.status();
  if (access != Access::kRead && status->read_only && !status->is_folder) return Status(EACCES);
  const int wanted = (access != Access::kWrite ? R_OK : 0) | (access != Access::kRead ? W_OK : 0);
  return WithNativePath(
      path, [&](const char* name) { return faccessat(AT_FDCWD, name, wanted, AT_EACCESS); });
}

Status SetReadOnly(std::string_view path, bool read_only) {
  const Result<FileStatus> status = GetStatus(path);
  if (!status.ok()) return status.status();
  if (status->read_only == read_only) return {};
  const mode_t mode = read_only ? status->mode & ~kWritePermissions : status->mode | S_IWUSR;
  return WithNativePath(path, [&](const char* name) { return chmod(name, mode & ALLPERMS); });
}

Status Rename(std::string_view from, std::string_view to) {
  const Result<std::string> target = ToNativePath(to);
  if (!target.ok()) return target.status();
  const Status status = WithNativePath(from, [&](const char* source) {
    return SystemCall(Call::kRename,
                      [&] { return RenameWithoutReplacing(source, target->c_str()); });
  });
  return status.error() == EXDEV ? MoveByCopying(from, to) : status;
}

Status MakeFolder(std::string_view path, unsigned permissions) {
  return WithNativePath(path, [&](const char* name) {
    return SystemCall(Call::kOpen, [&] { return mkdir(name, permissions); });
  });
}

Status MakeFolders(std::string_view path, unsigned permissions) {
  Status status = MakeFolder(path, permissions);
  if (status.error() == ENOENT) {
    const std::string_view parent = FolderPart(WithoutFinalSeparators(path));
    if (parent.empty() || parent.size() == path.size()) return status;
    status = MakeFolders(parent, permissions);
    if (status.ok()) status = MakeFolder(path, permissions);
  }
  return status.ok() || IsFolder(path) ? Status() : status;
}

Status OpenToAllUsers(std::string_view path) {
  const Result<std::string> native = ToNativePath(WithoutFinalSeparators(path));
  if (!native.ok()) return native.status();
  const Result<FolderReader> folder = FolderReader::Open(AT_FDCWD, native->c_str(), false);
  if (!folder.ok()) return folder.status();
  return StatusOf(fchmod(folder->descriptor(), S_ISVTX | kOrdinaryFolder));
}

}  // namespace qel::platform
