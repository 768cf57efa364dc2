// UTF-8 as the lossless rules decode it, written out byte by byte for tests to hold the library to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// The lossless rules as plainly as they can be written, one character at a time. `ends` gets the
// number of units up to the end of each character.
inline std::u16string Reference(std::string_view bytes, int& strays,
                                std::vector<size_t>* ends = nullptr) {
  std::u16string units;
  const auto ended = [&] {
    if (ends != nullptr) ends->push_back(units.size());
  };
  for (size_t i = 0; i < bytes.size();) {
    const auto at = [&](size_t k) -> unsigned {
      return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
    };
    const auto continues = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
      return at(k) >= low && at(k) <= high;
    };
    const unsigned lead = at(0);
    size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = continues(1) ? 2 : 0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = continues(1, lead == 0xE0 ? 0xA0 : 0x80) && continues(2) ? 3 : 0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
      const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
      length = continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    if (length == 0) {
      units += static_cast<char16_t>(0xEC00 + lead);
      ++strays;
      ++i;
      ended();
      continue;
    }
    const unsigned lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = lead & lead_bits[length];
    for (size_t k = 1; k < length; ++k) code = code << 6 | (at(k) & 0x3F);
    if (code >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
    i += length;
    ended();
  }
  return units;
}

}  // namespace qel::test
