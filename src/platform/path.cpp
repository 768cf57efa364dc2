#include "platform/path.h"

#include <qeldiag/platform/native_path.h>
#include <unistd.h>

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/heap.h"

namespace qel::platform {
namespace {

constexpr std::string_view kRootDrive = "C:";
constexpr std::string_view kReserved = "\\:*?\"<>|";

// A reserved character comes up as its stand-in, U+F000 + its code. Other programs put those very
// code points into names on disk; ours then come up behind a U+F000, so that no two names meet.
constexpr std::string_view kQuote = "\xEF\x80\x80";
constexpr size_t kStandInSize = kQuote.size();

void AppendStandIn(std::string& text, char reserved) {
  text += {kQuote[0], static_cast<char>(0x80 | reserved >> 6),
           static_cast<char>(0x80 | (reserved & 0x3F))};
}

// The character whose stand-in begins the text, 0 for the quote.
std::optional<char> StandInAt(std::string_view text) {
  if (text.size() < kStandInSize || text[0] != kQuote[0] || (text[1] & 0xFE) != 0x80 ||
      (text[2] & 0xC0) != 0x80) {
    return std::nullopt;
  }
  const char c = static_cast<char>((text[1] & 1) << 6 | (text[2] & 0x3F));
  if (c != 0 && kReserved.find(c) == std::string_view::npos) return std::nullopt;
  return c;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0]);
}

bool HasForeignDrive(std::string_view path) {
  return HasDrive(path) && ToAsciiUpper(path[0]) != kRootDrive[0];
}

bool IsNetworkName(std::string_view path) {
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

// Takes the next name, and the separators before it, off the path.
std::string_view TakeName(std::string_view& path, std::string_view separators = kSeparators) {
  path.remove_prefix(std::min(path.find_first_not_of(separators), path.size()));
  const std::string_view name = path.substr(0, path.find_first_of(separators));
  path.remove_prefix(name.size());
  return name;
}

// Takes the drive or the share off the path, and gives it in its full form.
std::string TakeRoot(std::string_view& path) {
  if (IsNetworkName(path)) {
    std::string root = "\\\\" + std::string(TakeName(path));
    const std::string_view share = TakeName(path);
    return share.empty() ? root : JoinPath(root, share);
  }
  if (!HasDrive(path)) return std::string(kRootDrive);
  std::string root(path.substr(0, kRootDrive.size()));
  path.remove_prefix(root.size());
  return root;
}

// Extends `full` by the names of `path`; ".." never cuts into the root.
void Walk(std::string& full, size_t root_size, std::string_view path) {
  for (std::string_view name; !(name = TakeName(path)).empty();) {
    if (name == "..") {
      if (full.size() > root_size) full.resize(full.rfind('\\'));
    } else if (name != ".") {
      (full += '\\') += name;
    }
  }
}

}  // namespace

Result<std::string> ToNativePath(std::string_view path) {
  if (path.empty() || HasForeignDrive(path) || IsNetworkName(path) ||
      path.find('\0') != std::string_view::npos) {
    return Status(ENOENT);
  }
  if (HasDrive(path)) path.remove_prefix(kRootDrive.size());
  if (path.empty()) return std::string(".");

  std::string native;
  native.reserve(path.size());
  while (!path.empty()) {
    const std::optional<char> reserved = StandInAt(path);
    size_t used = kStandInSize;
    if (reserved > 0) {
      native += *reserved;
    } else if (reserved && StandInAt(path.substr(kStandInSize))) {
      native += path.substr(kStandInSize, kStandInSize);
      used += kStandInSize;
    } else {
      native += IsSeparator(path[0]) ? '/' : path[0];
      used = 1;
    }
    path.remove_prefix(used);
  }
  return native;
}

std::string FromNativeName(std::string_view native_name) {
  std::string name;
  name.reserve(native_name.size());
  for (; !native_name.empty(); native_name.remove_prefix(1)) {
    if (kReserved.find(native_name[0]) != std::string_view::npos) {
      AppendStandIn(name, native_name[0]);
      continue;
    }
    if (StandInAt(native_name)) name += kQuote;
    name += native_name[0];
  }
  return name;
}

std::string FromNativePath(std::string_view native_path) {
  std::string path(native_path.starts_with('/') ? kRootDrive : "");
  while (!native_path.empty()) {
    if (native_path[0] == '/') path += '\\';
    path += FromNativeName(TakeName(native_path, "/"));
  }
  return path;
}

Result<std::string> FullPath(std::string_view path) {
  if (path.empty()) return Status(ENOENT);
  const bool final_separator = IsSeparator(path.back());
  const bool elsewhere = HasForeignDrive(path) || IsNetworkName(path);
  std::string full = TakeRoot(path);
  const size_t root_size = full.size();
  if (!elsewhere && (path.empty() || !IsSeparator(path[0]))) {
    const Result<std::string> current = CurrentFolder();
    if (!current.ok()) return current.status();
    Walk(full, root_size, std::string_view(*current).substr(kRootDrive.size()));
  }
  Walk(full, root_size, path);
  if (final_separator || full.size() == kRootDrive.size()) full += '\\';
  return full;
}

Result<std::string> CurrentFolder() {
  const HeapPtr<char> native(getcwd(nullptr, 0));
  if (!native) return Status::FromErrno();
  return FromNativePath(native.get());
}

Status SetCurrentFolder(std::string_view path) {
  const Result<std::string> native = ToNativePath(path);
  if (!native.ok()) return native.status();
  return chdir(native->c_str()) == 0 ? Status() : Status::FromErrno();
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !IsSeparator(path.back())) path += '\\';
  return path += name;
}

std::string_view FolderPart(std::string_view path) {
  const size_t separator = path.find_last_of(kSeparators);
  if (separator != std::string_view::npos) return path.substr(0, separator + 1);
  return path.substr(0, HasDrive(path) ? kRootDrive.size() : 0);
}

std::string_view WithoutFinalSeparators(std::string_view path) {
  const size_t root_size = (HasDrive(path) ? kRootDrive.size() : 0) + 1;
  while (path.size() > root_size && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace qel::platform

std::string QelToNativePath(std::string_view path) {
  return qel::platform::ToNativePath(path).value_or({});
}

std::string QelFromNativePath(std::string_view native_path) {
  return qel::platform::FromNativePath(native_path);
}
