// What the first bytes of an XML file tell about the rest.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/text/utf_rules.h"

namespace qel::xml {

struct Encoding {
  size_t unit_size = 1;
  bool big_endian = false;
  size_t mark_size = 0;

  // Reads unit_size bytes, so the caller must have that many left.
  char16_t UnitAt(const char* bytes) const {
    if (unit_size == 1) return CodeOf(bytes[0]);
    return CodeOf(bytes[big_endian ? 0 : 1]) << 8 | CodeOf(bytes[big_endian ? 1 : 0]);
  }
};

inline Encoding DetectEncoding(std::string_view head) {
  if (head.starts_with(utf::kUtf8Mark)) return {.mark_size = utf::kUtf8Mark.size()};
  if (head.size() < sizeof(char16_t)) return {};
  for (const bool big_endian : {false, true}) {
    Encoding utf16 = {sizeof(char16_t), big_endian};
    const char16_t first = utf16.UnitAt(head.data());
    if (first == u'\uFEFF') utf16.mark_size = sizeof first;
    // Without a mark, the first character tells the byte order. The bytes 3C 00 give '<' in the
    // little-endian pass; 00 3C gives 0x3C00 there and '<' in the big-endian one. The text "<a"
    // gives 0x613C and 0x3C61, matches neither, and ends as single bytes.
    if (utf16.mark_size != 0 || first == '<' || IsWhiteSpace(first)) return utf16;
  }
  return {};
}

}  // namespace qel::xml
