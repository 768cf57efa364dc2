#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "runtime/text/ascii.h"

namespace qel::diagnostics {

struct ScannedNumber {
  int32_t value;  // 0 without digits; the nearest one for a number that is too large.
  bool is_all;    // There are digits, and nothing follows them.
};

// Reads white space, a sign and decimal digits, as the configuration writes its numbers.
constexpr ScannedNumber LeadingNumber(std::string_view text) {
  constexpr int64_t kBeyondRange = int64_t{1} << 32;
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  size_t digits = 0;
  for (; digits < text.size() && IsDigit(text[digits]); ++digits) {
    value = std::min(value * 10 + DigitValue(text[digits]), kBeyondRange);
  }
  value = std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
  return {static_cast<int32_t>(value), digits != 0 && digits == text.size()};
}

}  // namespace qel::diagnostics
