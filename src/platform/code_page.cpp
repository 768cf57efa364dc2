/*
 * Converts single characters between Windows-1252 and UTF-16 with one table for both directions:
 * FromAnsi indexes it and ToAnsi searches it.
 */
#include "platform/code_page.h"

#include <cstddef>
#include <string_view>

namespace qel::platform {
namespace {

// Outside these 32 bytes the code page is Latin-1.
constexpr size_t kFirstSpecial = 0x80;
constexpr std::u16string_view kSpecials =
    u"\x20AC\x0081\x201A\x0192\x201E\x2026\x2020\x2021\x02C6\x2030\x0160\x2039\x0152\x008D\x017D"
    u"\x008F\x0090\x2018\x2019\x201C\x201D\x2022\x2013\x2014\x02DC\x2122\x0161\x203A\x0153\x009D"
    u"\x017E\x0178";
static_assert(kSpecials.size() == 32);

// Below 0x80 the unsigned subtraction wraps to a huge number, so one comparison checks both ends.
bool IsSpecial(size_t value) { return value - kFirstSpecial < kSpecials.size(); }

}  // namespace

char16_t FromAnsi(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return IsSpecial(value) ? kSpecials[value - kFirstSpecial] : value;
}

char ToAnsi(char16_t unit) {
  if (unit <= 0xFF && !IsSpecial(unit)) return static_cast<char>(unit);
  // U+20AC is found at index 0 and gives 0x80.
  const size_t index = kSpecials.find(unit);
  return index == kSpecials.npos ? '?' : static_cast<char>(kFirstSpecial + index);
}

}  // namespace qel::platform
