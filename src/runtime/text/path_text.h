// Where the name and the extension of a path start.
#pragma once

#include <cstddef>

#include "runtime/text/ascii.h"

namespace qel {

// After the last separator, or 0.
constexpr size_t NameStart(const auto& path) {
  const auto text = ViewOf(path);
  size_t start = text.size();
  while (start > 0 && !IsPathSeparator(text[start - 1])) --start;
  return start;
}

// At the name's last dot, unless the name starts with it; else at the end.
constexpr size_t ExtensionStart(const auto& path) {
  const auto text = ViewOf(path);
  const size_t dot = text.rfind('.');
  return dot != text.npos && dot > NameStart(text) ? dot : text.size();
}

}  // namespace qel
