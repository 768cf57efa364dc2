// Conversion between UTF-8 and UTF-16. It never fails, and it keeps what is not Unicode:
//
// - A byte that starts no valid UTF-8 sequence becomes U+EC00 + byte ("illeg utf8"), and U+EC80 to
//   U+ECFF become those single bytes again.
// - A lone surrogate becomes three bytes ("illeg surr"), which become that surrogate again.
//
// So text comes back from a round trip unchanged unless it spells these stand-ins out itself: UTF-8
// that encodes U+EC80 to U+ECFF or both halves of a pair, or UTF-16 whose stand-ins for bytes
// form a valid sequence.
//
// The tags go to the failure callback (bounded_string.h). Any thread may call these functions.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>

// Neither count includes a terminator.
struct IntPair {
  int first;   // Units of the source that were read.
  int second;  // Units that they need in the other encoding.
};

extern "C" {

// Measure a terminated text. Those with a limit take whole characters only: at most that many
// `bytes` of UTF-8 or `units` of UTF-16. A limit on the source is never read past, so what may be
// the start of a character that goes on beyond it is left out.
QEL_API IntPair strlen_wlen(const char* text);
QEL_API IntPair strnlen_wlen(const char* text, int bytes);
QEL_API IntPair strwnlen_wlen(const char* text, int units);
QEL_API IntPair wcslen_u8len(const char16_t* text);
QEL_API IntPair wcsnlen_u8len(const char16_t* text, int units);
QEL_API IntPair wcsu8nlen_u8len(const char16_t* text, int bytes);

// Convert the whole characters that fit into `size` units, terminator included, and report
// "wcs small" or "u8str small" if that was not all. A size of 0 leaves the target untouched; one of
// 2^63 or more, SIZE_MAX among them, sets no limit.
QEL_API void u8str_to_wcs(const char* text, char16_t* target, size_t size);
QEL_API void wcs_to_u8str(const char16_t* text, char* target, size_t size);

// The target has room for the measured length and a terminator.
QEL_API void u8str_to_wcs_nocheck(const char* text, char16_t* target);
QEL_API void wcs_to_u8str_nocheck(const char16_t* text, char* target);

// True if the `size` bytes are valid UTF-8 with at least one character beyond ASCII and no control
// character below 0x20 but 0x08 to 0x0D.
QEL_API bool isu8str(const char* text, size_t size);

// For the character at a byte of 0x80 or more: its length in bytes, and its code point, which
// `*position` is moved past. An ASCII byte counts as a stray one.
QEL_API int u880_u8len(const char* position);
QEL_API unsigned u880_to_w32(const char** position);

// For a code point of 0x80 or more: the number of its UTF-8 bytes, which w3280_to_u8 also writes.
// A value beyond U+10FFFF becomes '?' ("illeg wchar").
QEL_API int w3280_u8len(unsigned code);
QEL_API int w3280_to_u8(unsigned code, char* target);

// The code point of the surrogate pair at `position`; 0 for any other unit or a lone surrogate.
QEL_API unsigned check_surrogate(const char16_t* position);

// Write the four bytes, or the two units, of a code point from U+10000 on.
QEL_API void surrogate_to_4bytes_u8(unsigned code, char* target);
QEL_API void surrogate_to_double_u16(unsigned code, char16_t* target);
}
