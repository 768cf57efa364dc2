// Numbers as the printf engine spells them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/text/format_conversion.h"

namespace qel {

// What stands between the spaces that pad a number.
struct Numeral {
  size_t size() const { return prefix.size() + zeros + digits.size(); }

  std::string_view prefix;
  size_t zeros = 0;
  std::string_view digits;  // In the caller's array.
};

// 64 binary digits and the marks between their groups.
using IntegerDigits = std::array<char, 80>;

// The longest text of a floating conversion, and the most digits it may ask for.
inline constexpr int kLargestFloatingWidth = 4095;
inline constexpr int kLargestFloatingPrecision = 4087;

// That many digits, after the 309 of the largest double.
using FloatingDigits = std::array<char, kLargestFloatingPrecision + 320>;

// Only the conversion's bits of `value` count.
Numeral SpellInteger(const Conversion& conversion, uint64_t value, IntegerDigits& digits);

// These may change the conversion's width.
Numeral SpellPointer(Conversion& conversion, const void* pointer, IntegerDigits& digits);
Numeral SpellFloating(Conversion& conversion, double value, FloatingDigits& digits);

}  // namespace qel
