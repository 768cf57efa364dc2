// Files and folders by name. Any thread may call these; all may throw std::bad_alloc.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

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

// Removing trees. Links inside a tree are removed, never followed, and read-only files stay. The
// walk goes on after a failure and returns the first.

// Told of each entry once its removal has been tried.
using RemovalObserver = std::function<void(const std::string& path, bool is_folder, Status status)>;

Status EmptyFolder(std::string_view path, const RemovalObserver& observer = {});
// The folder too. When `path` is a link, only the link goes.
Status RemoveTree(std::string_view path, const RemovalObserver& observer = {});
// Only while `path` leads to the folder `made`, however it gets there: a path that others may
// change since may lead to another folder of the same names. ENOENT when it leads elsewhere.
Status RemoveTree(std::string_view path, FileIdentity made, const RemovalObserver& observer = {});

// Whole files

Result<std::string> ReadWholeFile(std::string_view path);
// A plain file alone, through links, for a name that others may change: EACCES for a pipe, which
// could keep the reader waiting for a writer, and for a device, which may never end.
Result<std::string> ReadPlainFile(std::string_view path);
// For a folder where anybody can write: only a plain file that belongs to the user or to root.
Result<std::string> ReadTrustedFile(std::string_view path);

// Gives the file this content or leaves it as it was, even if the process or the machine dies
// meanwhile. An existing file keeps its permissions, and a link to it stays a link. It is refused
// where opening for writing is. The draft has no name where the file system allows; else it is
// ".qel<8 hexadecimal digits>.tmp" beside the file, readable by the user alone, and the next
// replacement of the same file removes what a killed one left there. Only where no draft can be
// made (a device, a folder that we may not change) is a file overwritten in place: the new content
// is first written after the old, and a failure there cuts it off again, so a full disk leaves the
// old file whole.
Status ReplaceFile(std::string_view path, std::string_view content,
                   unsigned permissions = kOrdinaryFile);

// The same, with the content that `fill` writes into the empty file that it is given; when `fill`
// fails, its status is returned and the old file stays as it was.
Status ReplaceFileWith(std::string_view path, const std::function<Status(File&)>& fill,
                       unsigned permissions = kOrdinaryFile);

// Makes a file appear with all its content at once, through a draft as above. EEXIST when the name
// is taken.
Status PublishFile(std::string_view path, std::string_view content,
                   unsigned permissions = kOrdinaryFile);

// Copies content, permissions and modification time. An existing `to` is replaced by the rules of
// ReplaceFile, so a failed copy leaves it whole.
Status CopyFile(std::string_view from, std::string_view to);

struct UniqueFile {
  std::string path;
  std::string native_path;
  File file;  // Empty, open for reading and writing.
};

// Creates "<prefix><four hexadecimal digits>.tmp" in the folder.
Result<UniqueFile> CreateUniqueFile(std::string_view folder, std::string_view prefix,
                                    unsigned permissions = kPrivateFile);

}  // namespace qel::platform
