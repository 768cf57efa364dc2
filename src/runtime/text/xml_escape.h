// XML's predefined entities and hexadecimal character references.
#pragma once

#include <qeldiag/runtime/string_buffer.h>

#include <string_view>

namespace qel {

// `text` lies outside `buffer`.
template <class T>
void AppendEscaped(buff_of<T>& buffer, std::basic_string_view<T> text);
template <class T>
void AppendUnescaped(buff_of<T>& buffer, std::basic_string_view<T> text);

}  // namespace qel
