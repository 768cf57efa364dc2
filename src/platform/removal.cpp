// The walk goes from one open folder to the next under the system's own names, so neither an odd
// name nor a folder that is swapped for a link meanwhile can lead it out of the tree. Where it
// comes back to a folder that it let go, it makes sure that this is the same folder.
//
// Nothing is moved or rewritten, only removed, so a process killed during a walk leaves each entry
// either gone or whole, and a full disk cannot stop a removal.
#include "platform/removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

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

// Who a folder is, to know it again.
struct FolderId {
  dev_t device;
  ino_t inode;

  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> IdOf(int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return std::nullopt;
  return FolderId{status.st_dev, status.st_ino};
}

// One folder of a walk, with the entries that it held when it was listed.
struct Level {
  std::optional<FolderReader> folder;  // Empty while a deeper level goes on without it.
  std::string native_name;             // In its parent.
  std::string path;
  std::vector<FolderEntry> entries;
  size_t next = 0;
  std::optional<FolderId> id;  // Kept when the folder was let go.
  Status first_failure;
};

// The first levels of a walk keep their folders open while it goes deeper. The others let theirs go
// and find their way back, so that a tree of any depth needs no more descriptors than this.
constexpr size_t kHeldLevels = 16;

// The walk goes depth first without recursion, so that neither the stack nor the descriptors limit
// the depth of a tree.
class Walk {
 public:
  explicit Walk(const RemovalObserver& observer) : observer_(observer) {}

  Status Empty(Result<FolderReader> top, std::string_view path) {
    if (!top.ok()) return top.status();
    if (const Status listed = Enter(std::move(*top), {}, std::string(path)); !listed.ok()) {
      return listed;
    }
    for (;;) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        const Status inside = level.first_failure;
        if (levels_.size() == 1) return inside;
        GoUp();
        if (levels_.back().folder) Remove(levels_.back(), inside);
        continue;
      }
      const FolderEntry& entry = level.entries[level.next];
      if (IsDotName(entry.name)) {
        ++level.next;
      } else if (entry.is_folder && !entry.is_link) {
        Result<FolderReader> child =
            FolderReader::Open(Descriptor(level), entry.name.c_str(), false);
        const Status listed = child.ok()
                                  ? Enter(std::move(*child), entry.name, EntryPath(level, entry))
                                  : child.status();
        // On success its entries come first, and `level` may have moved.
        if (!listed.ok()) Remove(level, listed);
      } else {
        Remove(level, {});
      }
    }
  }

 private:
  static int Descriptor(const Level& level) { return level.folder->descriptor(); }

  static std::string EntryPath(const Level& level, const FolderEntry& entry) {
    return JoinPath(level.path, FromNativeName(entry.name));
  }

  Status Enter(FolderReader folder, std::string native_name, std::string path) {
    Result<std::vector<FolderEntry>> entries = folder.ReadAll();
    if (!entries.ok()) return entries.status();
    if (levels_.size() >= kHeldLevels) {
      Level& parent = levels_.back();
      parent.id = IdOf(Descriptor(parent));
      if (!parent.id) return Status::FromErrno();
    }
    Level& child = levels_.emplace_back();
    child.folder = std::move(folder);
    child.native_name = std::move(native_name);
    child.path = std::move(path);
    child.entries = std::move(*entries);
    if (levels_.size() > kHeldLevels) levels_[levels_.size() - 2].folder.reset();
    return {};
  }

  // Leaves the deepest level for its parent, which gets its folder back if it had let it go. A
  // parent that cannot be found again, because the tree was moved meanwhile, gives up the rest.
  void GoUp() {
    Level child = std::move(levels_.back());
    levels_.pop_back();
    Level& parent = levels_.back();
    if (parent.folder) return;
    if (child.folder) {
      Result<FolderReader> up = FolderReader::Open(Descriptor(child), "..", false);
      if (up.ok() && IdOf(up->descriptor()) == parent.id) parent.folder = std::move(*up);
    }
    if (!parent.folder) parent.folder = FindAgain();
    if (!parent.folder) {
      if (parent.first_failure.ok()) parent.first_failure = Status(ESTALE);
      parent.next = parent.entries.size();
    }
  }

  // The deepest level's folder by its names from the nearest level that holds its own, each of them
  // opened without following a link and checked.
  std::optional<FolderReader> FindAgain() {
    size_t held = levels_.size() - 1;
    while (held > 0 && !levels_[held].folder) --held;
    if (!levels_[held].folder) return std::nullopt;
    std::optional<FolderReader> current;
    for (size_t at = held + 1; at < levels_.size(); ++at) {
      const int parent = current ? current->descriptor() : Descriptor(levels_[held]);
      Result<FolderReader> next =
          FolderReader::Open(parent, levels_[at].native_name.c_str(), false);
      if (!next.ok() || IdOf(next->descriptor()) != levels_[at].id) return std::nullopt;
      current = std::move(*next);
    }
    return current;
  }

  // Removes the level's current entry. `inside` tells how emptying it went, for a folder.
  void Remove(Level& level, Status inside) {
    const FolderEntry& entry = level.entries[level.next++];
    const char* const name = entry.name.c_str();
    const bool is_folder = entry.is_folder && !entry.is_link;
    const int parent = Descriptor(level);
    Status status = is_folder ? Unlink(parent, name, AT_REMOVEDIR) : RemoveFileAt(parent, name);
    if (status.error() == ENOENT) status = {};  // Somebody else was faster.
    if (observer_) observer_(EntryPath(level, entry), is_folder, status);
    if (level.first_failure.ok() && !status.ok())
      level.first_failure = inside.ok() ? status : inside;
  }

  const RemovalObserver& observer_;
  std::vector<Level> levels_;
};

Status Empty(Result<FolderReader> folder, std::string_view path, const RemovalObserver& observer) {
  return Walk(observer).Empty(std::move(folder), path);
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

Status RemoveTree(std::string_view path, FileIdentity made, const RemovalObserver& observer) {
  const Result<std::string> native = ToNativePath(WithoutFinalSeparators(path));
  if (!native.ok()) return native.status();
  Result<FolderReader> top = FolderReader::Open(AT_FDCWD, native->c_str(), false);
  if (!top.ok()) return top.status();
  if (IdOf(top->descriptor()) != FolderId{made.device, made.node}) return Status(ENOENT);
  const Status inside = Empty(std::move(top), path, observer);
  const Status status = RemoveFolder(path);
  return status.ok() || inside.ok() ? status : inside;
}

}  // namespace qel::platform
