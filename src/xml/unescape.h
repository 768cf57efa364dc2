// From a value as it is written to the text that it stands for.
#pragma once

#include <qeldiag/runtime/string_buffer.h>

#include <string_view>

namespace qel::xml {

struct Place {
  bool in_attribute;
  bool in_fragment;
};

// The result lies in `raw` if it can, else in `work`. For a bad entity or an unclosed quote it is
// empty and its data() is null. Throws MEM_NOTENOUGH_ERR rather than cut a value short.
std::string_view Unescape(std::string_view raw, Place place, buff_of<char>& work);

// Makes sure that `count` more bytes fit, or throws MEM_NOTENOUGH_ERR.
void MakeRoom(buff_of<char>& buffer, size_t count);

}  // namespace qel::xml
