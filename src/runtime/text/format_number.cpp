#include "runtime/text/format_number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "platform/hexadecimal.h"
#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"

namespace qel {
namespace {

using enum Conversion::Flag;

constexpr int kPointerDigits = 16;
constexpr int kDefaultFloatingPrecision = 6;

// How many are missing for `present` to reach `wanted`, which may be negative.
size_t Missing(int wanted, size_t present) {
  return wanted > 0 && static_cast<size_t>(wanted) > present ? wanted - present : 0;
}

std::string_view Sign(const Conversion& conversion, bool negative) {
  if (negative) return "-";
  if (conversion.Has(kPlus)) return "+";
  return conversion.Has(kSpace) ? " " : "";
}

void PadWithZeros(const Conversion& conversion, Numeral& numeral) {
  if (!conversion.Has(kZero)) return;
  const size_t missing = Missing(conversion.width, numeral.prefix.size() + numeral.digits.size());
  if (missing > 0) numeral.zeros = missing;
}

std::string_view Digits(uint64_t value, unsigned base, const char* set, IntegerDigits& digits) {
  char* const end = digits.data() + digits.size();
  if (base == 10) return {digits.data(), std::to_chars(digits.data(), end, value).ptr};
  char* start = end;
  const int shift = std::countr_zero(base);
  do {
    *--start = set[value & (base - 1)];
    value >>= shift;
  } while (value != 0);
  return {start, end};
}

// The zeros that the precision asks for are grouped too, up to one digit for each bit.
std::string_view GroupedDigits(const Conversion& conversion, uint64_t value, const char* set,
                               IntegerDigits& digits) {
  const unsigned base = conversion.base;
  const int group = base == 10 ? 3 : 4;
  const int least = std::clamp<int>(conversion.precision, 1, conversion.bits);
  char* const end = digits.data() + digits.size();
  char* start = end;
  for (int count = 0; value != 0 || count < least; ++count, value /= base) {
    if (count > 0 && count % group == 0) *--start = base == 10 ? ',' : '\'';
    *--start = set[value % base];
  }
  return {start, end};
}

std::string_view BasePrefix(const Conversion& conversion, const Numeral& numeral) {
  if (conversion.base == 8) return numeral.zeros > 0 || numeral.digits.starts_with('0') ? "" : "0";
  if (numeral.digits.empty() || numeral.digits == "0") return "";
  if (conversion.base == 2) return "0b";
  return conversion.letter == 'X' ? "0X" : "0x";
}

void Limit(int& value, int largest, const char* tag) {
  if (value <= largest) return;
  ReportFailure(tag);
  value = largest;
}

// These return the end of what they have written at the start of `digits`.
char* Print(double value, std::chars_format style, int precision, FloatingDigits& digits) {
  return std::to_chars(digits.data(), digits.data() + digits.size(), value, style, precision).ptr;
}

// %g, but with its trailing zeros.
char* PrintAllSignificant(double value, int precision, FloatingDigits& digits) {
  const int significant = std::max(precision, 1);
  char* const end = Print(value, std::chars_format::scientific, significant - 1, digits);
  const char* const sign = std::find(digits.data(), end, 'e') + 1;
  int exponent = 0;
  std::from_chars(*sign == '+' ? sign + 1 : sign, end, exponent);
  if (exponent < -4 || exponent >= significant) return end;
  return Print(value, std::chars_format::fixed, significant - 1 - exponent, digits);
}

char* InsertPoint(char* start, char* end) {
  if (std::find(start, end, '.') != end) return end;
  *end = '.';
  std::rotate(std::find(start, end, 'e'), end, end + 1);
  return end + 1;
}

char* PrintMagnitude(const Conversion& conversion, double value, FloatingDigits& digits) {
  const int precision =
      conversion.HasPrecision() ? conversion.precision : kDefaultFloatingPrecision;
  const char letter = ToAsciiLower(conversion.letter);
  const bool keep_point = conversion.Has(kAlternate) && std::isfinite(value);
  char* end = nullptr;
  if (letter == 'f') {
    end = Print(value, std::chars_format::fixed, precision, digits);
  } else if (letter == 'e') {
    end = Print(value, std::chars_format::scientific, precision, digits);
  } else if (keep_point) {
    end = PrintAllSignificant(value, precision, digits);
  } else {
    end = Print(value, std::chars_format::general, precision, digits);
  }
  return keep_point ? InsertPoint(digits.data(), end) : end;
}

}  // namespace

Numeral SpellInteger(const Conversion& conversion, uint64_t value, IntegerDigits& digits) {
  const uint64_t mask = UINT64_MAX >> (64 - conversion.bits);
  const bool negative = conversion.kind == Conversion::Kind::kSigned && (value & mask) > mask / 2;
  const uint64_t magnitude = (negative ? -value : value) & mask;

  Numeral numeral;
  if (magnitude != 0 || conversion.precision != 0) {
    const char* const set = conversion.letter == 'X' ? kUpperHexDigits : kLowerHexDigits;
    numeral.digits = conversion.Has(kGrouped) ? GroupedDigits(conversion, magnitude, set, digits)
                                              : Digits(magnitude, conversion.base, set, digits);
  }
  numeral.zeros = Missing(conversion.precision, numeral.digits.size());
  numeral.prefix =
      conversion.Has(kAlternate) ? BasePrefix(conversion, numeral) : Sign(conversion, negative);
  PadWithZeros(conversion, numeral);
  return numeral;
}

Numeral SpellPointer(Conversion& conversion, const void* pointer, IntegerDigits& digits) {
  Numeral numeral;
  numeral.prefix = "0x";
  numeral.digits =
      Digits(reinterpret_cast<uintptr_t>(pointer), conversion.base, kUpperHexDigits, digits);
  if (pointer != nullptr) {
    if (!conversion.HasPrecision()) conversion.precision = kPointerDigits;
  } else if (conversion.Has(kAlternate) && conversion.width == 0) {
    conversion.width = static_cast<int>(numeral.prefix.size()) + kPointerDigits;
  }
  numeral.zeros = Missing(conversion.precision, numeral.digits.size());
  PadWithZeros(conversion, numeral);
  return numeral;
}

Numeral SpellFloating(Conversion& conversion, double value, FloatingDigits& digits) {
  Limit(conversion.width, kLargestFloatingWidth, "large Width");
  Limit(conversion.precision, kLargestFloatingPrecision, "large Precision");

  char* const start = digits.data();
  char* const end = PrintMagnitude(conversion, std::fabs(value), digits);
  if (IsAsciiUpper(conversion.letter)) std::transform(start, end, start, ToAsciiUpper<char>);

  Numeral numeral;
  numeral.prefix = Sign(conversion, std::signbit(value));
  numeral.digits =
      std::string_view(start, end).substr(0, kLargestFloatingWidth - numeral.prefix.size());
  if (std::isfinite(value)) PadWithZeros(conversion, numeral);
  return numeral;
}

}  // namespace qel
