// The ANSI code page, which is Windows-1252: one byte for each UTF-16 unit.
#pragma once

namespace qel::platform {

// The five bytes that the code page leaves unassigned give the control character of their value,
// so every byte comes back from ToAnsi.
char16_t FromAnsi(char byte);

// '?' for what the code page lacks. No look-alike stands in: that could turn a harmless character
// into a slash or a quote.
char ToAnsi(char16_t unit);

}  // namespace qel::platform
