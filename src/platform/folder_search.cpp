/*
 * Finds the folder entries that a pattern's last name matches. A name without wildcards is looked
 * up directly, and its folder is never read; otherwise the whole folder is read and sorted, and
 * the entries that do not match are then erased, which keeps the order. Both ways share one
 * routine that looks at a link itself and then at its target. Failures come back as a status, and
 * finding nothing is ENOENT.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/file_system.h"
#include "platform/folder_reader.h"
#include "platform/path.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

std::optional<FolderEntry> Describe(int parent, const char* native_path, std::string_view name) {
  struct stat status;
  if (fstatat(parent, native_path, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool is_link = S_ISLNK(status.st_mode);
  // The second look goes through the link. When it fails, as for a dangling link, the entry is
  // still reported, but not as a folder.
  const bool found = !is_link || fstatat(parent, native_path, &status, 0) == 0;
  return FolderEntry{std::string(name), found && S_ISDIR(status.st_mode), is_link};
}

bool ComesBefore(const FolderEntry& a, const FolderEntry& b) {
  if (IsDotName(a.name) != IsDotName(b.name)) return IsDotName(a.name);
  const auto order = std::lexicographical_compare_three_way(
      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [](char x, char y) {
        // Compared as unsigned bytes, so that non-ASCII names sort after ASCII ones even where
        // char is signed.
        return static_cast<uint8_t>(ToAsciiUpper(x)) <=> static_cast<uint8_t>(ToAsciiUpper(y));
      });
  // Names that differ only in case still get a fixed order, whatever order the system lists them
  // in.
  return std::is_neq(order) ? std::is_lt(order) : a.name < b.name;
}

// Where the UTF-8 character after the one at `at` begins.
size_t NextCharacter(std::string_view text, size_t at) {
  const bool is_lead = (text[at++] & 0xC0) == 0xC0;
  while (is_lead && at < text.size() && (text[at] & 0xC0) == 0x80) ++at;
  return at;
}

// Only the latest '*' is ever tried again, which keeps the time polynomial.
bool MatchesWhole(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t after_star = 0;
  size_t star_end = 0;
  while (n < name.size()) {
    const bool more = p < pattern.size();
    if (more && pattern[p] == '*') {
      after_star = ++p;
      star_end = n;
    } else if (more && pattern[p] == '?') {
      ++p;
      n = NextCharacter(name, n);
    } else if (more && ToAsciiUpper(pattern[p]) == ToAsciiUpper(name[n])) {
      ++p;
      // Zero can mean that no star was seen, because after_star is at least 1 once one was.
      ++n;
    } else if (after_star != 0) {
      // The star takes one more character and the rest is tried anew. With "*ab" and "aab", 'b'
      // fails at index 1, so star_end becomes 1 and "ab" then matches.
      p = after_star;
      n = star_end = NextCharacter(name, star_end);
    } else {
      return false;
    }
  }
  // The name is used up, so what is left of the pattern may only be stars, which match nothing
  // here.
  return pattern.find_first_not_of('*', p) == std::string_view::npos;
}

Result<std::vector<FolderEntry>> FindExactly(std::string_view path, std::string_view name) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  std::optional<FolderEntry> entry = Describe(AT_FDCWD, native->c_str(), name);
  if (!entry) return Status(ENOENT);
  return std::vector{std::move(*entry)};
}

}  // namespace

Result<FolderReader> FolderReader::Open(int parent, const char* native_path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int descriptor =
      SystemCall(Call::kOpen, [&] { return openat(parent, native_path, flags); });
  if (descriptor < 0) return Status::FromErrno();
  if (DIR* folder = fdopendir(descriptor)) return FolderReader(folder);
  // Taken before close, which may change errno. The descriptor is still ours to close, since only
  // a successful fdopendir takes it over.
  const Status failure = Status::FromErrno();
  close(descriptor);
  return failure;
}

Result<std::vector<FolderEntry>> FolderReader::ReadAll() {
  std::vector<FolderEntry> entries;
  // Null means both the end and a failure, so errno is cleared before each call; Describe may also
  // have left it set.
  for (const dirent* entry; errno = 0, (entry = readdir(folder_.get())) != nullptr;) {
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
      entries.push_back({entry->d_name, entry->d_type == DT_DIR, false});
    } else if (auto described = Describe(descriptor(), entry->d_name, entry->d_name)) {
      // An entry that has vanished since it was listed is left out, without failing the whole
      // read.
      entries.push_back(std::move(*described));
    }
  }
  if (errno != 0) return Status::FromErrno();
  std::sort(entries.begin(), entries.end(), ComesBefore);
  return entries;
}

bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  // For "readme.*" the second try is "readme", which matches the name without a dot.
  constexpr std::string_view kAnyExtension = ".*";
  return MatchesWhole(pattern, name) ||
         (pattern.ends_with(kAnyExtension) &&
          MatchesWhole(pattern.substr(0, pattern.size() - kAnyExtension.size()), name));
}

Result<std::vector<FolderEntry>> Search(std::string_view pattern) {
  const std::string_view folder = FolderPart(pattern);
  const std::string_view wanted = pattern.substr(folder.size());
  if (wanted.empty()) return Status(ENOENT);
  if (!HasWildcards(wanted)) return FindExactly(pattern, wanted);

  const Result<std::string> native = ToNativePath(folder.empty() ? "." : folder);
  if (!native.ok()) return native.status();
  Result<FolderReader> reader = FolderReader::Open(AT_FDCWD, native->c_str(), true);
  if (!reader.ok()) return reader.status();
  Result<std::vector<FolderEntry>> entries = reader->ReadAll();
  if (!entries.ok()) return entries;

  const bool is_root = native->find_first_not_of('/') == std::string::npos;
  for (FolderEntry& entry : *entries) entry.name = FromNativeName(entry.name);
  std::erase_if(*entries, [&](const FolderEntry& entry) {
    return (is_root && IsDotName(entry.name)) || !MatchesWildcards(wanted, entry.name);
  });
  if (entries->empty()) return Status(ENOENT);
  return entries;
}

}  // namespace qel::platform
