// The shell that all folder getters share.
#pragma once

#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/result_codes.h>

#include <new>
#include <optional>
#include <string>

#include "runtime/text/convert.h"

namespace qel {

inline void CopyPath(char* target, int size, const std::string& path) {
  strcpy_r(target, size, path.c_str());
}

inline void CopyPath(char16_t* target, int size, const std::string& path) {
  wcscpy_r(target, size, ToUtf16(path).c_str());
}

// Hands the caller the UTF-8 path that `find` returns, if it returns one.
template <class Char>
QELERR GetFolder(Char* target, int size, auto find) {
  QELERR failure = API_ERROR_ERR;
  try {
    if (const std::optional<std::string> path = find()) {
      CopyPath(target, size, *path);
      return QEL_OK;
    }
  } catch (const std::bad_alloc&) {
    failure = MEM_NOTENOUGH_ERR;
  }
  if (target != nullptr && size > 0) *target = 0;
  return failure;
}

}  // namespace qel
