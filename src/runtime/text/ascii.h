// The ASCII character classes of the text services, for 8-bit and 16-bit text. Letters, digits and
// case folding come with this header from the platform layer, which needs them too.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/path.h"

namespace qel {

constexpr bool IsAscii(auto c) { return CodeOf(c) < 0x80; }
constexpr bool IsWhiteSpace(auto c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsSlash(auto c) { return platform::IsSeparator(CodeOf(c)); }

// What a file name follows: a slash of either kind, or a drive's colon.
constexpr bool IsPathSeparator(auto c) { return IsSlash(c) || c == ':'; }

// Larger than every base, so `DigitValue(c) < base` tests for a digit of that base.
inline constexpr unsigned kNoDigit = 36;

// 0 to 9 for the digits, 10 to 35 for the letters of either case, else kNoDigit.
constexpr unsigned DigitValue(auto c) {
  if (IsDigit(c)) return c - '0';
  return IsAsciiLetter(c) ? ToAsciiLower(c) - 'a' + 10 : kNoDigit;
}

constexpr bool IsHexDigit(auto c) { return DigitValue(c) < 16; }

// A view into `text`.
constexpr auto TrimWhiteSpace(const auto& text) {
  auto rest = ViewOf(text);
  while (!rest.empty() && IsWhiteSpace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsWhiteSpace(rest.back())) rest.remove_suffix(1);
  return rest;
}

// The text before its terminator, but at most `limit` characters; nothing beyond them is read.
template <class T>
constexpr std::basic_string_view<T> BoundedView(const T* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return {text, length};
}

}  // namespace qel
