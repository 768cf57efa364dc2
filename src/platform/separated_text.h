#pragma once

#include <algorithm>
#include <string_view>

namespace qel {

// Takes the text up to the next separator, and that separator, off `rest`.
constexpr std::string_view TakeUpTo(std::string_view& rest, char separator) {
  const std::string_view field = rest.substr(0, rest.find(separator));
  rest.remove_prefix(std::min(field.size() + 1, rest.size()));
  return field;
}

}  // namespace qel
