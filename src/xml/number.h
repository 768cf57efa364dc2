// Numbers in documents are written as for strtoul with a 32-bit long. The C library's has 64 bits,
// and needs a terminator that a value inside a document does not have.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "runtime/text/ascii.h"

namespace qel::xml {

// Decimal, hexadecimal after "0x", or octal after "0".
inline constexpr int kAnyBase = 0;

// Removes a number from the start of `text`; where there is none, removes nothing and gives 0.
// One that is too large gives UINT32_MAX.
inline uint32_t TakeNumber(std::string_view& text, int base) {
  if (base < 0 || base == 1 || base > static_cast<int>(kNoDigit)) return 0;
  std::string_view rest = text;
  while (!rest.empty() && (rest[0] == ' ' || (rest[0] >= '\t' && rest[0] <= '\r'))) {
    rest.remove_prefix(1);
  }
  const bool negative = rest.starts_with('-');
  if (negative || rest.starts_with('+')) rest.remove_prefix(1);

  if ((base == kAnyBase || base == 16) && rest.size() > 2 && rest[0] == '0' &&
      ToAsciiLower(rest[1]) == 'x' && IsHexDigit(rest[2])) {
    rest.remove_prefix(2);
    base = 16;
  } else if (base == kAnyBase) {
    base = rest.starts_with('0') ? 8 : 10;
  }

  constexpr uint64_t kTooLarge = uint64_t{UINT32_MAX} + 1;
  uint64_t number = 0;
  while (!rest.empty() && DigitValue(rest[0]) < static_cast<unsigned>(base)) {
    number = std::min(number * base + DigitValue(rest[0]), kTooLarge);
    rest.remove_prefix(1);
    text = rest;
  }
  if (number == kTooLarge) return UINT32_MAX;
  return static_cast<uint32_t>(negative ? -number : number);
}

}  // namespace qel::xml
