// The lists that constructors take through "...".
#pragma once

#include <qeldiag/settings/enum_type.h>

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <vector>

namespace qel::settings {

// The first pair, those up to a null name, and that null name.
inline std::vector<SEnumTypeElement> ReadPairs(const char* name, int value, va_list more) {
  std::vector<SEnumTypeElement> elements = {{name, value}};
  while (name != nullptr) {
    name = va_arg(more, const char*);
    elements.push_back({name, name != nullptr ? va_arg(more, int) : 0});
  }
  return elements;
}

// `count` elements: `first` if there is one, the arguments before `end`, then zeros.
template <class T>
std::vector<T> ReadElements(int count, std::optional<T> first, T end, va_list more) {
  std::vector<T> elements(std::max(count, 0));
  auto next = elements.begin();
  if (first && next != elements.end()) *next++ = *first;
  for (; next != elements.end(); ++next) {
    const T element = va_arg(more, T);
    if (element == end) break;
    *next = element;
  }
  return elements;
}

}  // namespace qel::settings
