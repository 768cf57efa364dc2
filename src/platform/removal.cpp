// The walk goes from one open folder to the next under the system's own names, so neither an odd
// name nor a folder that is swapped for a link meanwhile can lead it out of the tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/folder_reader.h"
#include "platform/path.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

Status Unlink(int parent, const char* name, int flags) {
  return StatusOf(SystemCall(Call::kRemove, [&] { return unlinkat(parent, name, flags); }));
}

Status RemoveFileAt(int parent, const char* name) {
  struct stat found;
  if (fstatat(parent, name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status(errno == ENOTDIR ? ENOENT : errno);
  }
  const FileStatus status = FileStatus::From(found);
  return status.is_folder || status.read_only ? Status(EACCES) : Unlink(parent, name, 0);
}

Status Empty(Result<FolderReader> folder, std::string_view path, const RemovalObserver& observer) {
  if (!folder.ok()) return folder.status();
  const Result<std::vector<FolderEntry>> entries = folder->ReadAll();
  if (!entries.ok()) return entries.status();

  const int parent = folder->descriptor();
  Status first_failure;
  for (const FolderEntry& entry : *entries) {
    if (IsDotName(entry.name)) continue;
    const char* const name = entry.name.c_str();
    const std::string entry_path = JoinPath(path, FromNativeName(name));
    const bool is_folder = entry.is_folder && !entry.is_link;
    Status inside;
    if (is_folder) inside = Empty(FolderReader::Open(parent, name, false), entry_path, observer);
    Status status = is_folder ? Unlink(parent, name, AT_REMOVEDIR) : RemoveFileAt(parent, name);
    if (status.error() == ENOENT) status = {};  // Somebody else was faster.
    if (observer) observer(entry_path, is_folder, status);
    if (first_failure.ok() && !status.ok()) first_failure = inside.ok() ? status : inside;
  }
  return first_failure;
}

}  // namespace

Status RemoveFile(std::string_view path) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  return RemoveFileAt(AT_FDCWD, native->c_str());
}

Status RemoveFolder(std::string_view path) {
  const Result<std::string> native = ToNativePath(WithoutFinalSeparators(path));
  if (!native.ok()) return native.status();
  const Status status = Unlink(AT_FDCWD, native->c_str(), AT_REMOVEDIR);
  const bool is_link = status.error() == ENOTDIR && IsFolder(path);
  return is_link ? Unlink(AT_FDCWD, native->c_str(), 0) : status;
}

Status EmptyFolder(std::string_view path, const RemovalObserver& observer) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  return Empty(FolderReader::Open(AT_FDCWD, native->c_str(), true), path, observer);
}

Status RemoveTree(std::string_view path, const RemovalObserver& observer) {
  // With a final separator the system would follow a link.
  const Result<std::string> native = ToNativePath(WithoutFinalSeparators(path));
  if (!native.ok()) return native.status();
  const Status inside = Empty(FolderReader::Open(AT_FDCWD, native->c_str(), false), path, observer);
  const Status status = RemoveFolder(path);
  return status.ok() || inside.ok() ? status : inside;
}

}  // namespace qel::platform
