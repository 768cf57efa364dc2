// Bytes spelled in hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "platform/ascii_case.h"

namespace qel {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Each byte that is not plain becomes '%' and two digits.
inline std::string PercentEscaped(std::string_view text, bool (*is_plain)(char)) {
  std::string escaped;
  for (const char c : text) {
    if (is_plain(c)) {
      escaped += c;
    } else {
      escaped += {'%', kUpperHexDigits[CodeOf(c) >> 4], kUpperHexDigits[CodeOf(c) & 0xF]};
    }
  }
  return escaped;
}

}  // namespace qel
