// Files and folders by name. Any thread may call these; all may throw std::bad_alloc. Removing
// trees and whole files have headers of their own, which come with this one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/removal.h"
#include "platform/result.h"
#include "platform/whole_files.h"

namespace qel::platform {

// Permission bits of a new folder, before the process's mask.
inline constexpr unsigned kOrdinaryFolder = 0777;
inline constexpr unsigned kPrivateFolder = 0700;

// Whether the last name of the path is a symbolic link.
bool IsLink(std::string_view path);

// These follow a symbolic link.
Result<FileStatus> GetStatus(std::string_view path);
// The absolute path of what exists, with no link left in it.
Result<std::string> RealPath(std::string_view path);
bool Exists(std::string_view path);
bool IsFolder(std::string_view path);
// EACCES when this process may not, and for writing to a read-only file.
Status CheckAccess(std::string_view path, Access access);
// Takes every write permission away, or gives the owner's back.
Status SetReadOnly(std::string_view path, bool read_only);

// Removes a file or a link. EACCES for a read-only file and for a folder.
Status RemoveFile(std::string_view path);
// EEXIST when `to` exists. A file also moves from one file system to another.
Status Rename(std::string_view from, std::string_view to);

// One folder; EEXIST when the name is taken.
Status MakeFolder(std::string_view path, unsigned permissions = kOrdinaryFolder);
// The folder and those above it, as far as they are missing.
Status MakeFolders(std::string_view path, unsigned permissions = kOrdinaryFolder);
// Lets every user create entries in a folder, and remove their own. A link is refused.
Status OpenToAllUsers(std::string_view path);
// Removes an empty folder, or a link to any folder.
Status RemoveFolder(std::string_view path);

// Searching

struct FolderEntry {
  std::string name;
  bool is_folder;  // Also for a link to one, which no recursive walk may enter.
  bool is_link;
};

// The entries that the last name of `pattern` matches: "." and ".." first (the root has neither),
// then the others in the order of their upper-case names. A name without wildcards finds just that
// entry. ENOENT when nothing matches.
Result<std::vector<FolderEntry>> Search(std::string_view pattern);

// '*' stands for any characters and '?' for one; a final ".*" also matches a name without a dot.
// ASCII case is ignored.
bool MatchesWildcards(std::string_view pattern, std::string_view name);

}  // namespace qel::platform
