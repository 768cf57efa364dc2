// ASCII letters, digits and case folding, for 8-bit and 16-bit text. No locale has a say in them.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel {

// A character's value, which for a char of 0x80 or more is not negative.
template <class T>
constexpr char32_t CodeOf(T c) {
  return static_cast<std::make_unsigned_t<T>>(c);
}

constexpr bool IsDigit(auto c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(auto c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(auto c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiLetter(auto c) { return IsAsciiUpper(c) || IsAsciiLower(c); }

template <class T>
constexpr T ToAsciiLower(T c) {
  return IsAsciiUpper(c) ? static_cast<T>(c - 'A' + 'a') : c;
}

template <class T>
constexpr T ToAsciiUpper(T c) {
  return IsAsciiLower(c) ? static_cast<T>(c - 'a' + 'A') : c;
}

// Lets a template take a literal, a pointer, a string or a view of either width.
constexpr std::string_view ViewOf(std::string_view text) { return text; }
constexpr std::u16string_view ViewOf(std::u16string_view text) { return text; }

auto AsciiLowered(const auto& text) {
  std::basic_string lowered(ViewOf(text));
  for (auto& c : lowered) c = ToAsciiLower(c);
  return lowered;
}

// Orders by the values of the lowered characters. Here and below the two widths may differ.
constexpr std::strong_ordering CompareIgnoringCase(const auto& left, const auto& right) {
  const auto a = ViewOf(left);
  const auto b = ViewOf(right);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const auto order = CodeOf(ToAsciiLower(a[i])) <=> CodeOf(ToAsciiLower(b[i]));
    if (std::is_neq(order)) return order;
  }
  return a.size() <=> b.size();
}

constexpr bool EqualsIgnoringCase(const auto& left, const auto& right) {
  const auto a = ViewOf(left);
  const auto b = ViewOf(right);
  return a.size() == b.size() && std::is_eq(CompareIgnoringCase(a, b));
}

constexpr bool StartsWithIgnoringCase(const auto& text, const auto& start) {
  const auto part = ViewOf(start);
  return EqualsIgnoringCase(ViewOf(text).substr(0, part.size()), part);
}

constexpr bool EndsWithIgnoringCase(const auto& text, const auto& end) {
  const auto whole = ViewOf(text);
  const auto part = ViewOf(end);
  return whole.size() >= part.size() &&
         EqualsIgnoringCase(whole.substr(whole.size() - part.size()), part);
}

// For ordered containers whose keys ignore case.
struct LessIgnoringCase {
  using is_transparent = void;
  constexpr bool operator()(const auto& left, const auto& right) const {
    return std::is_lt(CompareIgnoringCase(left, right));
  }
};

}  // namespace qel
