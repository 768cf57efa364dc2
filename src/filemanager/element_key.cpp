/*
 * Builds the keys by which elements are compared and tells from two keys whether they meet in one
 * file. A key is the file's real path followed by the folded names inside it, or the lowered text
 * for memory. A shared table maps the identity of each held file to the key it was first held by;
 * FileNameHold fills and empties it, and KeyOfFile consults it first, so that another hard link
 * yields the same key.
 */
#include "filemanager/element_key.h"

#include <map>

#include "filemanager/failure.h"
#include "filemanager/manager.h"
#include "platform/ascii_case.h"
#include "platform/compound/element_name.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "platform/path.h"
#include "runtime/text/convert.h"

namespace qel::fm {
namespace {

// The count covers the FileNameHolds on one file; at 0 the file leaves both maps.
struct HeldName {
  std::string key;
  int holders;
};

// The files that checked objects have open, with the keys that they have them open by; and the
// other way round, which spares a look at the file for each element opened in it.
struct HeldFiles {
  std::map<platform::FileIdentity, HeldName> names;
  std::map<std::string, platform::FileIdentity, std::less<>> files;
};

HeldFiles& Held() {
  static Immortal<HeldFiles> held;
  return *held;
}

std::optional<platform::FileIdentity> IdentityOfFile(std::string_view path) {
  const auto status = platform::GetStatus(path);
  if (!status.ok() || status->is_folder) return std::nullopt;
  return status->identity;
}

// What does not exist yet gets the key that it will have.
std::string KeyOfFile(std::string_view path, bool is_folder) {
  path = platform::WithoutFinalSeparators(path);
  if (const auto file = is_folder ? std::nullopt : IdentityOfFile(path)) {
    // CopyToPath builds a key without holding the lock, while CFileHandle::Open already has it, so
    // a thread must be able to take it again.
    const OpenCloseLock lock;
    if (const auto held = Held().names.find(*file); held != Held().names.end())
      return held->second.key;
  }
  std::string key(path);
  if (platform::Result<std::string> real = platform::RealPath(path); real.ok()) {
    key = std::move(*real);
  } else if (const auto above = platform::FolderPart(path); above.size() < path.size()) {
    // For a file not yet there, only the folder is resolved and the name is kept: if /link leads
    // to /data, /link/new becomes /data/new. The recursion climbs to the nearest folder that
    // exists and ends when no shorter part is left.
    key.replace(0, above.size(), KeyOfFile(above, true));
  }
  return is_folder ? platform::JoinPath(key, "") : key;
}

std::string Folded(std::u16string_view elements) {
  return ToUtf8(platform::compound::FoldName(elements));
}

std::string_view FileOf(std::string_view key) { return key.substr(0, key.find(kBar)); }

// With a bar after every name, so that one of these starts with another just if it lies within it.
std::string ElementsOf(std::string_view key) {
  // The key /d/f|x gives |x|, which |x|y| starts with but |xy| does not. A key without a bar gives
  // a single bar, which every other result starts with.
  return std::string(key.substr(FileOf(key).size())) + kBar;
}

}  // namespace

std::string KeyOf(const Path& located) {
  if (located.backend() == FM_TYPE_MEMORY) return ToUtf8(AsciiLowered(located.text()));
  const bool is_folder = located.type() == (FM_TYPE_NORMAL | FM_TYPE_STORAGE);
  return KeyOfFile(ToUtf8(located.file()), is_folder) +
         Folded(located.Span(Path::kStorages, Path::kStreamExtension));
}

std::string KeyOfChild(const std::string& storage_key, std::u16string_view name, bool is_storage) {
  Require(name.size() <= kMaxPathLength, FILE_SYNTAX_ERR);
  // A folder's key ends in a slash, not a bar. Its child is a file or folder that may itself be a
  // link, so it is resolved anew instead of being appended.
  if (!storage_key.ends_with(kBar)) return KeyOfFile(storage_key + ToUtf8(name), is_storage);
  return storage_key + Folded(name) + (is_storage ? "|" : "");
}

FileNameHold::FileNameHold(std::string_view key) {
  if (key.starts_with(kMemoryMark)) return;
  const std::string_view file = FileOf(key);
  HeldFiles& held = Held();
  const auto known = held.files.find(file);
  file_ = known != held.files.end() ? known->second : IdentityOfFile(file);
  // A file without an identity is not held, and the destructor then has nothing to give back.
  if (!file_) return;
  // An entry that is already there keeps its first key, and only the count rises.
  const auto [name, added] = held.names.try_emplace(*file_, HeldName{std::string(file), 0});
  if (added) held.files.emplace(name->second.key, *file_);
  ++name->second.holders;
}

FileNameHold::~FileNameHold() {
  if (!file_) return;
  HeldFiles& held = Held();
  const auto name = held.names.find(*file_);
  if (name == held.names.end() || --name->second.holders > 0) return;
  // Goes first, because the key it is found by lives in the entry erased next.
  held.files.erase(name->second.key);
  held.names.erase(name);
}

bool ShareAFile(std::string_view key, std::string_view other_key) {
  if (key.starts_with(kMemoryMark) || other_key.starts_with(kMemoryMark)) return key == other_key;
  const auto one = platform::GetStatus(FileOf(key));
  const auto other = platform::GetStatus(FileOf(other_key));
  return one.ok() && other.ok() && one->identity == other->identity;
}

bool Replaces(std::string_view target_key, std::string_view source_key) {
  // Creating /d/f destroys /d/f|x, since the whole file is replaced. The files are compared last,
  // as that needs a look at the disk.
  return target_key == source_key || (ElementsOf(source_key).starts_with(ElementsOf(target_key)) &&
                                      ShareAFile(target_key, source_key));
}

}  // namespace qel::fm
