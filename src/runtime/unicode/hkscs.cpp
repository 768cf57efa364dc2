// The Hong Kong Supplementary Character Set.
#include <qeldiag/runtime/characters.h>

#include <iterator>
#include <optional>

#include "runtime/text/utf_rules.h"
#include "runtime/unicode/sorted_table.h"

namespace qel::unicode {
namespace {

// `first` is 0 when `second` alone is the whole result; otherwise the two are a surrogate pair or
// a sequence of two characters.
struct UnitPair {
  char16_t first;
  char16_t second;
};

#include "runtime/unicode/tables/hkscs.inc"

struct Variant {
  char16_t unit;
  char16_t preferred;
};

// Must stay sorted by `unit`, since Find searches by halves.
constexpr Variant kVariants[] = {
    {0x514C, 0x5151}, {0x544A, 0x543F}, {0x5ABC, 0x5AAA}, {0x6085, 0x60A6}, {0x614D, 0x6120},
    {0x6329, 0x635D}, {0x6553, 0x655A}, {0x68B2, 0x68C1}, {0x6C33, 0x6C32}, {0x6D97, 0x6D9A},
    {0x7185, 0x7174}, {0x7A05, 0x7A0E}, {0x7E15, 0x7DFC}, {0x812B, 0x8131}, {0x8183, 0x817D},
    {0x860A, 0x85F4}, {0x86FB, 0x8715}, {0x8AAA, 0x8AAC}, {0x8F40, 0x8F3C}, {0x919E, 0x9196},
    {0x92B3, 0x92ED}, {0x95B1, 0x95B2},
};

std::optional<UnitPair> StandardEquivalent(char16_t unit) {
  constexpr char32_t kPlane2 = 0x20000;
  const size_t index = unit - kFirstPrivateUse;
  const uint16_t target = index < std::size(kPrivateUseTargets) ? kPrivateUseTargets[index] : 0;
  // A target's range tells its kind: 0 is no equivalent, the lowest values are sequence numbers
  // from 1, those from kFirstBmpValue index kBmpTargets, and the rest are offsets into plane 2. In
  // that last range 0x1234 would mean U+21234, stored as D844 DE34. A unit below kFirstPrivateUse
  // wraps to a huge index and so gets 0.
  if (target == 0) return std::nullopt;
  if (target <= std::size(kSequences)) return kSequences[target - 1];
  if (target >= kFirstBmpValue) return UnitPair{0, kBmpTargets[target - kFirstBmpValue]};
  char16_t surrogates[2];
  utf::Encode(kPlane2 + target, surrogates);
  return UnitPair{surrogates[0], surrogates[1]};
}

}  // namespace
}  // namespace qel::unicode

using namespace qel::unicode;

// 0x7A05 yields 0x7A0E and true; 0x7A0E has no row, so it comes back unchanged with false.
bool hkscs_HKpreferred_uni(char16_t unit, char16_t* preferred) {
  const Variant* variant = Find(kVariants, unit);
  if (preferred) *preferred = variant ? variant->preferred : unit;
  return variant != nullptr;
}

bool hkscs_PUAconvert_uni(char16_t unit, char16_t result[2]) {
  const std::optional<UnitPair> equivalent = StandardEquivalent(unit);
  // Without an equivalent the caller still gets the unit itself, after a 0. A null `result` only
  // asks whether one exists.
  if (result) {
    const UnitPair units = equivalent.value_or(UnitPair{0, unit});
    result[0] = units.first;
    result[1] = units.second;
  }
  return equivalent.has_value();
}
