// What text layout asks about a single character: its direction, mirror image and extent.
#include <qeldiag/runtime/characters.h>

#include <array>
#include <span>

#include "runtime/text/utf_rules.h"
#include "runtime/unicode/sorted_table.h"
#include "runtime/unicode/strided_text.h"

namespace qel::unicode {
namespace {

struct BidiRange {
  char16_t unit;
  bidi_class value;
};

enum Bracket : uint8_t { kNoBracket, kOpening, kClosing };

struct Mirror {
  char16_t unit;
  char16_t image;  // For a bracket, also its partner.
  Bracket bracket = kNoBracket;
};

#include "runtime/unicode/tables/bidi.inc"

// The range in which each block of units begins. It narrows a search to a few rows, and to one for
// most of a script's letters.
constexpr int kBlockSize = 64;
constexpr auto kFirstRangeOfBlock = [] {
  std::array<uint16_t, 0x10000 / kBlockSize + 1> first{};
  for (size_t block = 0; block < first.size(); ++block) {
    const auto unit = static_cast<char16_t>(std::min<size_t>(block * kBlockSize, 0xFFFF));
    first[block] = static_cast<uint16_t>(FindAtOrBelow(kBidiRanges, unit) - kBidiRanges);
  }
  return first;
}();

}  // namespace
}  // namespace qel::unicode

using namespace qel::unicode;

int bidiclass_uni(char16_t unit) {
  const int block = unit / kBlockSize;
  const std::span candidates(kBidiRanges + kFirstRangeOfBlock[block],
                             kBidiRanges + kFirstRangeOfBlock[block + 1] + 1);
  return FindAtOrBelow(candidates, unit)->value;
}

int ismirror_uni(char16_t unit) {
  const Mirror* mirror = Find(kMirrors, unit);
  return mirror ? mirror->image - unit : 0;
}

int isbracket_uni(char16_t unit) {
  const Mirror* mirror = Find(kMirrors, unit);
  if (!mirror || mirror->bracket == kNoBracket) return 0;
  const int distance = static_cast<uint16_t>(mirror->image - unit);
  return mirror->bracket == kOpening ? distance : distance | INT32_MIN;
}

int onechar_length_uni(const void* text, int stride, int count, int index) {
  if (index < 0 || index >= count) return 0;
  const StridedText units(text, stride);
  int end = index + 1;
  if (end < count && qel::utf::IsHighSurrogate(units[index]) &&
      qel::utf::IsLowSurrogate(units[end]))
    return 2;
  while (end < count && bidiclass_uni(units[end]) == BIDI_NSM) ++end;
  return end - index;
}
