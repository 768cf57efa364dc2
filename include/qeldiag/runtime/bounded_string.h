// String functions that never write past their target, and the callback through which all text
// services report misuse. Any thread may call them.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstring>  // strtok_r: the C library's has our contract.

// Gets a short constant text that names the operation and the fault, such as "cpy_r small". It runs
// on the thread whose operation failed, which then goes on with its documented fallback.
using invalid_parameter_CB = void (*)(const char* tag);

extern "C" {

// Installs the process's failure callback and returns the previous one. Null removes it; the
// pointer with all bits set changes nothing and only asks.
QEL_API invalid_parameter_CB set_invalid_parameter_CB(invalid_parameter_CB callback);

// Copy or append what fits into `size` characters, terminator included, and always terminate.
// The result is 0, or 1 when the text was cut ("cpy_r small", "cat_r small"). A null pointer or a
// size below 1, taken as signed, gives 1 and touches nothing ("cpy_r params", "cat_r params").
QEL_API int strcpy_r(char* target, size_t size, const char* source);
QEL_API int wcscpy_r(char16_t* target, size_t size, const char16_t* source);
QEL_API int strcat_r(char* target, size_t size, const char* source);
QEL_API int wcscat_r(char16_t* target, size_t size, const char16_t* source);

// The length, but at most `limit`; 0 for a negative limit.
QEL_API int strnlen_r(const char* text, int limit);
QEL_API int wcsnlen_r(const char16_t* text, int limit);

// strtok_r for 16-bit text: the next token, terminated in place, or null. A null `text` goes on at
// `*position`.
QEL_API char16_t* wcstok_r(char16_t* text, const char16_t* delimiters, char16_t** position);

// The value, modulo 2^32, of at most `limit` leading digits of base 10 or 16; with another base
// nothing is read. `used`, unless null, gets the number of digits.
QEL_API unsigned strntoui_r(const char* text, int base, int limit, int* used);
}
