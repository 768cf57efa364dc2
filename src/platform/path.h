// Paths. The platform layer takes and gives them as UTF-8 in the library's syntax, and translates
// at the system call. Whatever takes a path may throw std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace qel::platform {

inline constexpr std::string_view kSeparators = "\\/";

constexpr bool IsSeparator(char32_t c) { return c == '\\' || c == '/'; }

constexpr bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

constexpr bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Going down. ENOENT for an empty path, another drive, a network name and a path that holds a NUL.
Result<std::string> ToNativePath(std::string_view path);

// Coming up: an absolute path is rooted in "C:\", a relative one stays relative.
std::string FromNativePath(std::string_view native_path);

// One name of a folder's entry, such that it goes down unchanged and never acts as a path.
std::string FromNativeName(std::string_view native_name);

// The absolute form with back slashes and without "." and "..", worked out from the text and the
// current folder alone. A final separator stays.
Result<std::string> FullPath(std::string_view path);

// Without a final separator, except for the root.
Result<std::string> CurrentFolder();
Status SetCurrentFolder(std::string_view path);

// `folder` and `name` with one separator between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// What precedes the last name of a path, with its separator or drive; may be empty.
std::string_view FolderPart(std::string_view path);

// A root keeps its separator.
std::string_view WithoutFinalSeparators(std::string_view path);

}  // namespace qel::platform
