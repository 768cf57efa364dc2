// Properties of UTF-16 units, after the Unicode Character Database 11.0, and text functions that do
// not depend on the process's locale. None of them fails, and any thread may call them.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstdint>

// Unicode's Bidi_Class, with the explicit controls gathered into two classes.
enum bidi_class : uint8_t {
  BIDI_L,          // Left-to-right letter.
  BIDI_R,          // Right-to-left letter.
  BIDI_AL,         // Arabic letter.
  BIDI_EN,         // European number.
  BIDI_ES,         // European separator: plus, minus.
  BIDI_ET,         // European terminator: percent, currency.
  BIDI_AN,         // Arabic number.
  BIDI_CS,         // Common separator: comma, full stop, colon.
  BIDI_NSM,        // Combining mark.
  BIDI_BN,         // Boundary neutral: most controls.
  BIDI_B,          // Paragraph separator.
  BIDI_S,          // Segment separator: tab.
  BIDI_WS,         // White space.
  BIDI_ON,         // Other neutral.
  BIDI_EMBEDDING,  // LRE, RLE, PDF, LRO, RLO.
  BIDI_ISOLATE,    // LRI, RLI, FSI, PDI.
};

// An option of tolower_uni: "I" becomes the dotless U+0131.
inline constexpr uint8_t TOLOWER_TURKISH = 1;

extern "C" {

// General categories Nd (and the CJK numerals zero to nine), Ll, Lu and Zs. Tab and line feed are
// controls, not spaces.
QEL_API bool isdigit_uni(char16_t unit);
QEL_API bool islower_uni(char16_t unit);
QEL_API bool isupper_uni(char16_t unit);
QEL_API bool isspace_uni(char16_t unit);

// The value of a digit; of any other unit, its low four bits.
QEL_API int tovalue_uni(char16_t unit);

// The simple lower-case mapping, or the unit itself.
QEL_API char16_t tolower_uni(char16_t unit, uint8_t options);

// A bidi_class. An unassigned code has the class of the nearest assigned one below it.
QEL_API int bidiclass_uni(char16_t unit);

// What to add to the unit to get its mirror image; 0 if it has none. The CJK punctuation at U+30xx
// is neither mirrored nor paired.
QEL_API int ismirror_uni(char16_t unit);

// 0 unless the unit is a paired bracket. Then the low 16 bits, added modulo 2^16, give its partner,
// and the result is positive for an opening bracket and negative for a closing one.
QEL_API int isbracket_uni(char16_t unit);

// How many units the character at `index` takes: a surrogate pair, or a unit and the combining
// marks after it; 0 outside the text. Its `count` units lie `stride` bytes apart.
QEL_API int onechar_length_uni(const void* text, int stride, int count, int index);

// Whether Hong Kong prefers another form of the ideograph. `preferred`, unless null, gets that form
// or else the unit itself.
QEL_API bool hkscs_HKpreferred_uni(char16_t unit, char16_t* preferred);

// Whether the unit is a private-use code of the Hong Kong Supplementary Character Set that has a
// standard equivalent. `result`, unless null, gets two units: a surrogate pair, a letter and its
// mark, or 0 and a single unit (the unit itself when there is no equivalent).
QEL_API bool hkscs_PUAconvert_uni(char16_t unit, char16_t result[2]);

// Negative, 0 or positive, with "A" to "Z" taken as "a" to "z" and units compared unsigned.
QEL_API int stricmp_r(const char* first, const char* second);
QEL_API int wcsicmp_r(const char16_t* first, const char16_t* second);
QEL_API int strnicmp_r(const char* first, const char* second, size_t count);
QEL_API int wcsnicmp_r(const char16_t* first, const char16_t* second, size_t count);

// Lower "A" to "Z" in place and return the text.
QEL_API char* strlwr_r(char* text);
QEL_API char16_t* wcslwr_r(char16_t* text);

// strtod as in the "C" locale, errno included. The wide form takes every control character before
// the number for white space. `end` may be null.
QEL_API double strtod_r(const char* text, char** end);
QEL_API double wcstod_r(const char16_t* text, char16_t** end);

}  // extern "C"
