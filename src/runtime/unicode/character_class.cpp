#include <qeldiag/runtime/characters.h>

#include <algorithm>
#include <iterator>

#include "runtime/unicode/sorted_table.h"

namespace qel::unicode {
namespace {

enum class Class { kOther, kUpper, kLower, kDigit };

struct Digit {
  char16_t unit;
  uint8_t value;
};

// Every `step`th unit up to `last` is a capital, at the same distance from its small letter as the
// first.
struct CaseRun {
  char16_t unit;
  char16_t last;
  uint8_t step;
  char16_t lower;
};

#include "runtime/unicode/tables/classes.inc"

Class ClassOf(char16_t unit) {
  constexpr unsigned kUnitsPerWord = 32;
  const unsigned position = kClassPageOf[unit >> 8] << 8 | (unit & 0xFF);
  return Class(kClassBits[position / kUnitsPerWord] >> position % kUnitsPerWord * 2 & 3);
}

}  // namespace
}  // namespace qel::unicode

using namespace qel::unicode;

bool isdigit_uni(char16_t unit) { return ClassOf(unit) == Class::kDigit; }

bool islower_uni(char16_t unit) { return ClassOf(unit) == Class::kLower; }

bool isupper_uni(char16_t unit) { return ClassOf(unit) == Class::kUpper; }

bool isspace_uni(char16_t unit) {
  return std::binary_search(std::begin(kSpaces), std::end(kSpaces), unit);
}

int tovalue_uni(char16_t unit) {
  const Digit* digit = unit < kUnalignedDigits[0].unit ? nullptr : Find(kUnalignedDigits, unit);
  return digit ? digit->value : unit & 0xF;
}

char16_t tolower_uni(char16_t unit, uint8_t options) {
  if (unit == u'I' && (options & TOLOWER_TURKISH)) return u'\u0131';
  // ASCII is the first run, and is spared the search.
  const CaseRun* run =
      unit < kLowerCaseRuns[1].unit ? kLowerCaseRuns : FindAtOrBelow(kLowerCaseRuns, unit);
  const int offset = unit - run->unit;
  if (offset < 0 || unit > run->last || offset % run->step != 0) return unit;
  return static_cast<char16_t>(run->lower + offset);
}
