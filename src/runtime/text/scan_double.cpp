#include "runtime/text/scan_double.h"

#include <qeldiag/runtime/characters.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>

#include "platform/c_locale.h"
#include "runtime/text/ascii.h"

namespace qel {
namespace {

bool MayPrecedeNumber(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool MayPrecedeNumber(char16_t c) { return c != 0 && c <= u' '; }

// Errs on the wide side, yet stops at the separators of a list, which would otherwise be copied
// anew for each of its numbers. The parentheses and the underscore are those of "nan(...)".
bool MayBeInNumber(auto c, auto previous) {
  if (c == '+' || c == '-') {
    return previous == 0 || ToAsciiLower(previous) == 'e' || ToAsciiLower(previous) == 'p';
  }
  return DigitValue(c) != kNoDigit || c == '.' || c == '(' || c == ')' || c == '_';
}

// The conversion wants narrow, terminated text, so it gets a copy.
template <class T>
ScannedDouble Scan(const T* text, size_t limit) {
  size_t first = 0;
  while (first < limit && MayPrecedeNumber(text[first])) ++first;

  buff_of<char> number;
  T previous = 0;
  for (size_t i = first; i < limit && MayBeInNumber(text[i], previous); previous = text[i++]) {
    number.add(static_cast<char>(text[i]));
    if (first + number.size() == i) break;  // The buffer could not grow, and has reported that.
  }

  char* end = nullptr;
  const double value = platform::ParseDouble(number.str(), &end);
  const size_t used = end - number.str();
  return {value, used == 0 ? 0 : first + used};
}

}  // namespace

ScannedDouble ScanDouble(const char* text, size_t limit) { return Scan(text, limit); }
ScannedDouble ScanDouble(const char16_t* text, size_t limit) { return Scan(text, limit); }

}  // namespace qel

double strtod_r(const char* text, char** end) { return qel::platform::ParseDouble(text, end); }

double wcstod_r(const char16_t* text, char16_t** end) {
  const auto [value, length] = qel::ScanDouble(text, SIZE_MAX);
  if (end) *end = const_cast<char16_t*>(text) + length;
  return value;
}
