// Conversions between UTF-8, UTF-16 and the ANSI code page for the library's own use. They follow
// the lossless rules of qeldiag/runtime/utf.h, convert NULs like any character and may throw
// std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace qel {

std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi);

// What the code page lacks becomes '?'.
std::string ToAnsi(std::u16string_view utf16);
std::string ToAnsi(std::string_view utf8);

}  // namespace qel
