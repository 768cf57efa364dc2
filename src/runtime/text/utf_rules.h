// One character of UTF-8 or UTF-16, by the lossless rules that qeldiag/runtime/utf.h describes.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"

namespace qel::utf {

// The unit of the other encoding.
template <class T>
using Other = std::conditional_t<std::is_same_v<T, char>, char16_t, char>;

// The most units that a character takes, in either encoding.
inline constexpr size_t kLongestCharacter = 4;

inline constexpr char32_t kFirstHighSurrogate = 0xD800;
inline constexpr char32_t kFirstLowSurrogate = 0xDC00;
inline constexpr char32_t kFirstSupplementary = 0x10000;
inline constexpr char32_t kLastCodePoint = 0x10FFFF;

// Byte order marks, as they stand at the start of a file; UTF-16 is little-endian.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16Mark = "\xFF\xFE";

// A byte that starts no valid sequence travels as this plus the byte.
inline constexpr char32_t kRawByteBase = 0xEC00;

constexpr bool IsHighSurrogate(char32_t code) { return code - kFirstHighSurrogate < 0x400; }
constexpr bool IsLowSurrogate(char32_t code) { return code - kFirstLowSurrogate < 0x400; }
constexpr bool IsSurrogate(char32_t code) { return code - kFirstHighSurrogate < 0x800; }
constexpr bool IsRawByte(char32_t code) { return code - (kRawByteBase + 0x80) < 0x80; }
constexpr bool IsContinuation(char byte) { return (byte & 0xC0) == 0x80; }

struct Character {
  char32_t code;
  unsigned length;  // In units of the text it was read from.
  bool legal;       // False for a stray byte and for a lone surrogate.
};

// The tag for a character of such text that is not legal.
template <class T>
inline constexpr const char* kIllegalTag = std::is_same_v<T, char> ? "illeg utf8" : "illeg surr";

// Both read at most `available` units, at least one, and never past a terminator.
[[gnu::always_inline]] constexpr Character Decode(const char* text,
                                                  size_t available = kLongestCharacter) {
  const char32_t lead = CodeOf(text[0]);
  const auto continues = [&](size_t i) { return i < available && IsContinuation(text[i]); };
  const auto bits = [&](size_t i) { return CodeOf(text[i]) & 0x3F; };

  if (lead < 0x80) return {lead, 1, true};
  if (lead < 0xE0) {
    if (lead >= 0xC2 && continues(1)) return {(lead & 0x1F) << 6 | bits(1), 2, true};
  } else if (lead < 0xF0) {
    if (continues(1) && continues(2)) {
      const char32_t code = (lead & 0x0F) << 12 | bits(1) << 6 | bits(2);
      if (code >= 0x800) return {code, 3, true};
    }
  } else if (continues(1) && continues(2) && continues(3)) {
    const char32_t code = (lead & 0x0F) << 18 | bits(1) << 12 | bits(2) << 6 | bits(3);
    if (code >= kFirstSupplementary && code <= kLastCodePoint) return {code, 4, true};
  }
  return {kRawByteBase + lead, 1, false};
}

constexpr Character Decode(const char16_t* text, size_t available = kLongestCharacter) {
  const char32_t first = text[0];
  if (!IsHighSurrogate(first) || available < 2 || !IsLowSurrogate(text[1])) {
    return {first, 1, !IsSurrogate(first)};
  }
  const char32_t offset = (first - kFirstHighSurrogate) << 10 | (text[1] - kFirstLowSurrogate);
  return {kFirstSupplementary + offset, 2, true};
}

// What can be encoded of a caller's 32-bit value: the value, or '?' with a report.
inline char32_t Encodable(char32_t code) {
  if (code <= kLastCodePoint) return code;
  ReportFailure("illeg wchar");
  return '?';
}

template <class T>
constexpr unsigned EncodedLength(char32_t code) {
  if constexpr (std::is_same_v<T, char16_t>) return code < kFirstSupplementary ? 1 : 2;
  if (code < 0x80 || IsRawByte(code)) return 1;
  if (code < 0x800) return 2;
  return code < kFirstSupplementary ? 3 : 4;
}

// A UTF-8 sequence of two to four bytes.
constexpr void EncodeSequence(char32_t code, unsigned length, char* target) {
  for (unsigned i = length - 1; i > 0; --i, code >>= 6) {
    target[i] = static_cast<char>(0x80 | (code & 0x3F));
  }
  target[0] = static_cast<char>(0xFF00 >> length | code);
}

// Both return the number of units written.
constexpr unsigned Encode(char32_t code, char* target) {
  const unsigned length = EncodedLength<char>(code);
  if (length == 1) {
    target[0] = static_cast<char>(code);
  } else {
    EncodeSequence(code, length, target);
  }
  return length;
}

constexpr unsigned Encode(char32_t code, char16_t* target) {
  if (code < kFirstSupplementary) {
    target[0] = static_cast<char16_t>(code);
    return 1;
  }
  target[0] = static_cast<char16_t>(kFirstHighSurrogate + ((code - kFirstSupplementary) >> 10));
  target[1] = static_cast<char16_t>(kFirstLowSurrogate + (code & 0x3FF));
  return 2;
}

}  // namespace qel::utf
