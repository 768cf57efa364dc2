#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <new>
#include <type_traits>

#include "runtime/text/convert.h"

namespace qel::files {

// Makes a W or an A form of a function that takes UTF-8: `name` is UTF-16 or ANSI. Null stays null.
template <class T>
QELERR WithUtf8Name(const T* name, auto function) {
  try {
    if (name == nullptr) return function(nullptr);
    if constexpr (std::is_same_v<T, char>) {
      return function(AnsiToUtf8(name).c_str());
    } else {
      return function(ToUtf8(name).c_str());
    }
  } catch (const std::bad_alloc&) {
    return FILE_MEM_ERR;
  }
}

}  // namespace qel::files
