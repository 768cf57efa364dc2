#include "filemanager/backends/plain.h"

#include "filemanager/element_key.h"
#include "filemanager/open_elements.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "runtime/text/convert.h"

namespace qel::fm {
namespace {

using platform::FolderEntry;
using platform::Status;

constexpr int kAsksWriting = 2;
constexpr int kAsksReading = 4;
constexpr char kEverything[] = "*.*";

std::string AsFolder(std::string_view path) { return platform::JoinPath(path, ""); }

// Without "." and "..".
platform::Result<std::vector<FolderEntry>> Search(const std::string& pattern) {
  auto entries = platform::Search(pattern);
  if (entries.ok()) {
    std::erase_if(*entries, [](const FolderEntry& e) { return platform::IsDotName(e.name); });
  } else {
    LogError(kFileManagerModule, "CNormalFile::FirstElement%i", FILE_IO_ERR);
  }
  return entries;
}

std::vector<FolderEntry> Matches(const std::string& pattern) {
  auto entries = Search(pattern);
  return entries.ok() ? std::move(*entries) : std::vector<FolderEntry>();
}

// Opening folders

Status MakeFolder(const std::u16string& path) {
  LogTrace(kFileManagerModule, "_wmkdir(%S)", path.c_str());
  return platform::MakeFolder(ToUtf8(path));
}

// A network folder counts only when it can be read and written.
Status ProbeNetworkFolder(const std::u16string& path) {
  LogTrace(kFileManagerModule, "_waccess(%S, %d)", path.c_str(), kAsksReading | kAsksWriting);
  const Status status = platform::CheckAccess(ToUtf8(path), platform::Access::kReadWrite);
  LogTrace(kFileManagerModule, "status: %d", status.ok() ? 0 : -1);
  return status;
}

bool IsOnNetwork(const std::u16string& path) { return path.starts_with(u"\\\\"); }

bool IsFolderMissing(const std::u16string& path) {
  if (IsOnNetwork(path)) return !ProbeNetworkFolder(path).ok();
  LogTrace(kFileManagerModule, "IsFileOrDir(%S)", path.c_str());
  const auto status = platform::GetStatus(ToUtf8(path));
  if (!status.ok() || status->is_folder) return !status.ok();
  LogTrace(kFileManagerModule, "It is a file");
  Raise(FILE_ALREADYEXIST_ERR);
}

void MakeMissingFolder(const std::u16string& path) {
  const Status status = MakeFolder(path);
  // Another process may have been faster.
  if (status.ok() || platform::IsFolder(ToUtf8(path))) return;
  const size_t separator = path.find_last_of(u"\\/");
  const std::u16string text =
      u"CNormalFile::OpenStorage _wmkdir error -- " + path.substr(separator + 1);
  LogError(kFileManagerModule, "%S", text.c_str());
  LogTrace(kFileManagerModule, "Parrent folder: %S", path.substr(0, separator).c_str());
  RequireOk(status);
}

// Makes sure that the folder is there, as the mode asks.
void ReachFolder(std::u16string_view folder, uint32_t mode) {
  const std::u16string path = ToUtf16(platform::WithoutFinalSeparators(ToUtf8(folder)));
  LogTrace(kFileManagerModule, "CNormalFile::OpenStorage %d", mode);
  if (HasAny(mode, FM_CREATE)) {
    RequireOk(MakeFolder(path));
    LogTrace(kFileManagerModule, "Siker");
  } else if (HasAny(mode, FM_CREATEPATH)) {
    if (IsFolderMissing(path)) MakeMissingFolder(path);
  } else if (IsOnNetwork(path)) {
    RequireOk(ProbeNetworkFolder(path));
  } else {
    const auto status = platform::GetStatus(ToUtf8(path));
    RequireOk(status.status());
    Require(status->is_folder, FILE_IO_ERR);
  }
}

// Removing and copying. Neither walk follows a link to a folder.

void Unprotect(const std::string& path) {
  if (!platform::IsLink(path)) (void)platform::SetReadOnly(path, false);
}

// Another process's share mode keeps the file as ours would, also one that it takes meanwhile.
Status RemoveFile(const std::string& path, bool force) {
  const platform::Result<platform::File> claim = platform::ClaimRemoval(path);
  if (!claim.ok()) return claim.status();
  if (force && !platform::IsFolder(path)) Unprotect(path);
  return platform::RemoveFile(path);
}

// Raises FILE_ACCESS_ERR when something in the folder is open here, or held by another process
// against removal; so a tree goes whole or not at all where what stops it is known beforehand.
void RequireNothingHeldIn(const std::string& folder) {
  if (platform::IsLink(folder)) return;
  for (const FolderEntry& entry : Matches(folder + kEverything)) {
    const std::string path = folder + entry.name;
    RequireNotOpen(path);
    if (entry.is_folder) {
      RequireNothingHeldIn(AsFolder(path));
    } else {
      RequireOk(platform::CheckRemovable(path));
    }
  }
}

// Stops at the first thing that is open or will not go. `folder` is a key, or ends in a link.
void RemoveTree(const std::string& folder, bool force) {
  if (force) Unprotect(folder);
  if (!platform::IsLink(folder)) {
    for (const FolderEntry& entry : Matches(folder + kEverything)) {
      const std::string path = folder + entry.name;
      RequireNotOpen(path);
      if (entry.is_folder) {
        RemoveTree(AsFolder(path), force);
      } else {
        RequireOk(RemoveFile(path, force));
      }
    }
  }
  const Status status = platform::RemoveFolder(folder);
  Require(status.ok(), status.error() == ENOENT ? FILE_NOTFOUND_ERR : FILE_IO_ERR);
}

void RemoveFolder(const std::string& path, bool force) {
  const std::string folder =
      platform::IsLink(path) ? path : AsFolder(platform::RealPath(path).value_or(path));
  RequireNothingHeldIn(folder);
  RemoveTree(folder, force);
}

void CopyTree(const std::string& source, const std::string& target) {
  const auto entries = Search(source + kEverything);
  Require(entries.ok(), FILE_IO_ERR);
  for (const FolderEntry& entry : *entries) {
    if (!entry.is_folder) {
      RequireNotOpen(KeyOfChild(target, ToUtf16(entry.name), false));
      const platform::Result<platform::File> claim = platform::ClaimRemoval(target + entry.name);
      RequireOk(claim.status());
      Require(platform::CopyFile(source + entry.name, target + entry.name).ok(), FILE_IO_ERR);
    } else if (!entry.is_link) {
      CopyTree(AsFolder(source + entry.name), AsFolder(target + entry.name));
    }
  }
}

// As when "a/b/" is copied into "a/" and holds a "b/" of its own.
bool CopyLandsInSource(const std::string& source, const std::string& target) {
  const std::string from = AsFolder(platform::RealPath(source).value_or(source));
  const std::string to = AsFolder(platform::RealPath(target).value_or(target));
  return from != to && from.starts_with(to) && platform::IsFolder(from + from.substr(to.size()));
}

class Folder final : public Element {
 public:
  explicit Folder(std::u16string_view path) : path_(AsFolder(ToUtf8(path))) {}

  ElementPtr Clone() override { return std::make_unique<Folder>(*this); }

  ElementPtr OpenStream(std::u16string_view name, uint32_t mode) override {
    return OpenPlainFile(ToUtf16(PathOf(name)), mode);
  }

  ElementPtr OpenStorage(std::u16string_view name, uint32_t mode) override {
    const std::u16string path = ToUtf16(PathOf(name));
    ReachFolder(path, mode);
    return std::make_unique<Folder>(path);
  }

  std::vector<ListedElement> List(std::u16string_view pattern) override {
    std::vector<ListedElement> elements;
    for (const FolderEntry& entry : Matches(path_ + ToUtf8(pattern)))
      elements.push_back({ToUtf16(entry.name), entry.is_folder});
    return elements;
  }

  void Remove(std::u16string_view name, bool force) override {
    const std::string path = PathOf(name);
    const std::vector<FolderEntry> found = Matches(path);
    Require(!found.empty(), FILE_IO_ERR);
    if (found.front().is_folder) return RemoveFolder(path, force);
    const Status status = RemoveFile(path, force);
    Require(status.ok(),
            status.error() == platform::kSharingViolation ? FILE_ACCESS_ERR : FILE_IO_ERR);
  }

  void Move(std::u16string_view name, Element& target, std::u16string_view new_name) override {
    const std::string path = PathOf(name);
    platform::Result<platform::File> claim = platform::File();
    if (platform::IsFolder(path)) {
      RequireNothingHeldIn(AsFolder(path));
    } else {
      claim = platform::ClaimRemoval(path);
      RequireOk(claim.status());
    }
    RequireOk(platform::Rename(path, As<Folder>(target).PathOf(new_name)));
  }

  void CopyAllFrom(Element& source) override {
    const std::string& from = As<Folder>(source).path_;
    Require(!CopyLandsInSource(from, path_), FILE_ACCESS_ERR);
    CopyTree(from, path_);
  }

 private:
  // No name would be the folder itself, and one with a bar could never be reached by its path.
  std::string PathOf(std::u16string_view name) const {
    Require(!name.empty() && name.find(kBar) == name.npos, FILE_SYNTAX_ERR);
    return path_ + ToUtf8(name);
  }

  const std::string path_;  // With a final separator.
};

class Plain final : public Backend {
 public:
  ElementPtr Open(const Path& path, uint32_t mode, bool) const override {
    Require(!path.file().empty(), FILE_SYNTAX_ERR);
    if (HasAny(mode, FM_CREATEPATH)) {
      CreateFolders(path.is_stream() ? path : Path(path.Parent()), mode);
      mode = (mode & ~FM_CREATEPATH) | FM_CREATE;
    }
    if (path.is_stream()) return OpenPlainFile(path.file(), mode);
    ReachFolder(path.file(), mode);
    return std::make_unique<Folder>(path.file());
  }

  bool Exists(const Path& path) const override {
    const auto status = platform::GetStatus(ToUtf8(path.file()));
    return status.ok() && status->is_folder == path.is_storage();
  }

  _FM_ERROR CheckAccess(const Path& path, int access) const override {
    if (!Exists(path)) return FILE_NOTFOUND_ERR;
    if (access == 0) return QEL_OK;
    const std::optional<platform::Access> asked = AccessAskedBy(access);
    if (!asked) return FILE_INVALIDPARAMETER_ERR;
    const Status status = platform::CheckAccess(ToUtf8(path.file()), *asked);
    return status.ok() ? QEL_OK : ErrnoToFMError(status);
  }

  // Only a final separator asks for a whole tree to go.
  void Remove(const Path& path, bool force) const override {
    Require(!path.file().empty(), FILE_SYNTAX_ERR);
    if (!platform::IsSeparator(path.file().back())) return RemovePlainFile(path.file(), force);
    RemoveFolder(ToUtf8(path.file()), force);
  }
};

}  // namespace

const Backend& PlainBackend() {
  static constexpr Plain kBackend;
  return kBackend;
}

void CreateFolders(const Path& path, uint32_t mode) {
  for (const std::u16string& folder : path.Folders()) ReachFolder(folder, mode);
}

void RemovePlainFile(std::u16string_view path, bool force) {
  const Status status = RemoveFile(ToUtf8(path), force);
  if (status.error() != ENOENT) RequireOk(status);
}

std::optional<platform::Access> AccessAskedBy(int access) {
  switch (access & (kAsksReading | kAsksWriting)) {
    case 0:
      return std::nullopt;
    case kAsksReading:
      return platform::Access::kRead;
    case kAsksWriting:
      return platform::Access::kWrite;
    default:
      return platform::Access::kReadWrite;
  }
}

}  // namespace qel::fm
