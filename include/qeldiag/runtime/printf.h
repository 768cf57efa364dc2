// Formatted text in UTF-8 and UTF-16, whatever locale the process has set.
//
// The language is printf's for d i u o x X c s p f e E g G, with these differences:
//
//   %s %c        take narrow text and characters in both widths; %S %C take 16-bit ones. The size
//                h makes any of them narrow and w or l 16-bit, but %lC and %llc take a code point.
//                Text is converted as utf.h describes, and never cut inside a character.
//   # on text    makes width and precision count UTF-16 units in 8-bit output, and the precision
//                count the bytes of a narrow argument in 16-bit output. %#c prints no NUL.
//   %hs          in 8-bit output is plain bytes, which may be cut anywhere.
//   l, I32       are 32 bits; ll, I64, I, z, j and t are 64. L still takes a double.
//   %b           is binary.
//   '            groups digits: 1,234,567 and 123'4567.
//   %p           is "0x" and 16 upper-case digits, or "0x0".
//   %/           is a back slash, unless the text so far ends with '\', '/' or ':'.
//
// In the functions whose names end in _rt, %s and %c take 16-bit text and %S and %C narrow text.
//
// A mistake in a format is reported to the failure callback (bounded_string.h) and repaired, and
// an unknown conversion is printed as it stands. Nothing throws, and any thread may call.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern "C" {

// Into an array of `size` characters, terminator included; what does not fit is cut
// ("prf_r small"). The result is the number of characters stored, or for snprintf_r the number
// that the whole text needs. A size below 1 touches nothing and gives 0 ("prf_r maxlen").
QEL_API int sprintf_r(char* text, size_t size, const char* format, ...);
QEL_API int vsprintf_r(char* text, size_t size, const char* format, va_list arguments);
QEL_API int snprintf_r(char* text, size_t size, const char* format, ...);
QEL_API int vsnprintf_r(char* text, size_t size, const char* format, va_list arguments);
QEL_API int swprintf_r(char16_t* text, size_t size, const char16_t* format, ...);
QEL_API int vswprintf_r(char16_t* text, size_t size, const char16_t* format, va_list arguments);
QEL_API int swprintf_rt(char16_t* text, size_t size, const char16_t* format, ...);
QEL_API int vswprintf_rt(char16_t* text, size_t size, const char16_t* format, va_list arguments);

// To a stream, through fputs_r or fputws_r. The result is the length of the text, or -1 without
// memory or when the stream refuses it ("prf_r fputs", "prf_r fputws").
QEL_API int fprintf_r(FILE* stream, const char* format, ...);
QEL_API int vfprintf_r(FILE* stream, const char* format, va_list arguments);
QEL_API int fwprintf_r(FILE* stream, const char16_t* format, ...);
QEL_API int vfwprintf_r(FILE* stream, const char16_t* format, va_list arguments);
QEL_API int fwprintf_rt(FILE* stream, const char16_t* format, ...);
QEL_API int vfwprintf_rt(FILE* stream, const char16_t* format, va_list arguments);

// Write a text; the result is negative on failure. A standard stream gets UTF-8, without escape
// sequences if it is a terminal that does not know them. A file that the caller opened gets the
// bytes, or the 16-bit units, as they are.
QEL_API int fputs_r(const char* text, FILE* stream);
QEL_API int fputws_r(const char16_t* text, FILE* stream);

// As vaswprintf_r below.
QEL_API int vaswprintf_rt(char16_t** text, const char16_t* format, va_list arguments);
}

template <size_t N>
QEL_API int sprintf_r(char (&text)[N], const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = vsprintf_r(text, N, format, arguments);
  va_end(arguments);
  return length;
}

extern template int sprintf_r(char (&)[20], const char*, ...);
extern template int sprintf_r(char (&)[30], const char*, ...);
extern template int sprintf_r(char (&)[2000], const char*, ...);

// Into a heap text, which the caller releases with free. The "as" forms store a new one, or null,
// in `*text`; the "reas" forms append to the one that is there, if any. The result is the length
// of the whole text, or -1 when memory ran out and some of it is missing.
QEL_API int asprintf_r(char** text, const char* format, ...);
QEL_API int vasprintf_r(char** text, const char* format, va_list arguments);
QEL_API int reasprintf_r(char** text, const char* format, ...);
QEL_API int vreasprintf_r(char** text, const char* format, va_list arguments);
QEL_API int aswprintf_r(char16_t** text, const char16_t* format, ...);
QEL_API int vaswprintf_r(char16_t** text, const char16_t* format, va_list arguments);
QEL_API int reaswprintf_r(char16_t** text, const char16_t* format, ...);
QEL_API int vreaswprintf_r(char16_t** text, const char16_t* format, va_list arguments);

// The same into a buffer, whose text the "as" forms replace.
QEL_API int asprintf_r(buff_of<char>& text, const char* format, ...);
QEL_API int vasprintf_r(buff_of<char>& text, const char* format, va_list arguments);
QEL_API int reasprintf_r(buff_of<char>& text, const char* format, ...);
QEL_API int vreasprintf_r(buff_of<char>& text, const char* format, va_list arguments);
QEL_API int aswprintf_r(buff_of<char16_t>& text, const char16_t* format, ...);
QEL_API int vaswprintf_r(buff_of<char16_t>& text, const char16_t* format, va_list arguments);
QEL_API int reaswprintf_r(buff_of<char16_t>& text, const char16_t* format, ...);
QEL_API int vreaswprintf_r(buff_of<char16_t>& text, const char16_t* format, va_list arguments);
