#include <qeldiag/files/file_api.h>
#include <qeldiag/files/file_operations.h>

#include <cstring>
#include <new>
#include <string_view>

#include "platform/path.h"
#include "runtime/text/ascii.h"

namespace {

using qel::IsSlash;

bool IsAbsolute(const auto* path) {
  if (path == nullptr || path[0] == 0) return false;
  return IsSlash(path[0]) || (path[1] == ':' && IsSlash(path[2]));
}

bool IsRelative(const auto* path) {
  if (path == nullptr || path[0] == 0 || isQelSpecialPath(path)) return false;
  return !IsSlash(path[0]) && path[1] != ':';
}

}  // namespace

bool isAbsolutePath(const char* path) { return IsAbsolute(path); }
bool isAbsolutePath(const char16_t* path) { return IsAbsolute(path); }
bool isRelativePath(const char* path) { return IsRelative(path); }
bool isRelativePath(const char16_t* path) { return IsRelative(path); }

const char* RelativePathTo(const char* base, const char* path) {
  if (path == nullptr) return nullptr;
  const std::string_view text = path;
  if (base == nullptr || !text.starts_with(base)) return path + (text.find_last_of("/\\:") + 1);
  const char* rest = path + std::strlen(base);
  rest += std::strspn(rest, "/");
  return rest + std::strspn(rest, "\\");
}

// Without memory the current folder is left alone, as when it cannot be found out.
SaveCWD::SaveCWD() {
  try {
    folder_ = qel::platform::CurrentFolder().value_or({});
  } catch (const std::bad_alloc&) {
  }
}

SaveCWD::~SaveCWD() {
  try {
    if (!folder_.empty()) (void)qel::platform::SetCurrentFolder(folder_);
  } catch (const std::bad_alloc&) {
  }
}
