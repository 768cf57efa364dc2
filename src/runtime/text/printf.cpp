#include <qeldiag/runtime/printf.h>

#include "runtime/text/format_targets.h"

using qel::Counted;
using qel::OldText;
using qel::TextMode;

// The body of a function with variable arguments after `format`: a call of its twin, which takes
// the given arguments, `format` and the list. Only a macro can start the list for its caller.
#define QEL_RETURN_FROM_TWIN(twin, ...)                    \
  va_list arguments;                                       \
  va_start(arguments, format);                             \
  const int result = twin(__VA_ARGS__, format, arguments); \
  va_end(arguments);                                       \
  return result

int vsprintf_r(char* text, size_t size, const char* format, va_list arguments) {
  return qel::FormatToArray(text, size, format, arguments);
}

int sprintf_r(char* text, size_t size, const char* format, ...) {
  QEL_RETURN_FROM_TWIN(vsprintf_r, text, size);
}

int vsnprintf_r(char* text, size_t size, const char* format, va_list arguments) {
  return qel::FormatToArray(text, size, format, arguments, TextMode::kPlain, Counted::kNeeded);
}

int snprintf_r(char* text, size_t size, const char* format, ...) {
  QEL_RETURN_FROM_TWIN(vsnprintf_r, text, size);
}

int vswprintf_r(char16_t* text, size_t size, const char16_t* format, va_list arguments) {
  return qel::FormatToArray(text, size, format, arguments);
}

int swprintf_r(char16_t* text, size_t size, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vswprintf_r, text, size);
}

int vswprintf_rt(char16_t* text, size_t size, const char16_t* format, va_list arguments) {
  return qel::FormatToArray(text, size, format, arguments, TextMode::kWide);
}

int swprintf_rt(char16_t* text, size_t size, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vswprintf_rt, text, size);
}

template int sprintf_r(char (&)[20], const char*, ...);
template int sprintf_r(char (&)[30], const char*, ...);
template int sprintf_r(char (&)[2000], const char*, ...);

int vasprintf_r(char** text, const char* format, va_list arguments) {
  return qel::FormatToHeap(*text, OldText::kReplace, format, arguments);
}

int asprintf_r(char** text, const char* format, ...) { QEL_RETURN_FROM_TWIN(vasprintf_r, text); }

int vreasprintf_r(char** text, const char* format, va_list arguments) {
  return qel::FormatToHeap(*text, OldText::kKeep, format, arguments);
}

int reasprintf_r(char** text, const char* format, ...) {
  QEL_RETURN_FROM_TWIN(vreasprintf_r, text);
}

int vaswprintf_r(char16_t** text, const char16_t* format, va_list arguments) {
  return qel::FormatToHeap(*text, OldText::kReplace, format, arguments);
}

int aswprintf_r(char16_t** text, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vaswprintf_r, text);
}

int vreaswprintf_r(char16_t** text, const char16_t* format, va_list arguments) {
  return qel::FormatToHeap(*text, OldText::kKeep, format, arguments);
}

int reaswprintf_r(char16_t** text, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vreaswprintf_r, text);
}

int vaswprintf_rt(char16_t** text, const char16_t* format, va_list arguments) {
  return qel::FormatToHeap(*text, OldText::kReplace, format, arguments, TextMode::kWide);
}

int vasprintf_r(buff_of<char>& text, const char* format, va_list arguments) {
  return qel::FormatToBuffer(text, OldText::kReplace, format, arguments);
}

int asprintf_r(buff_of<char>& text, const char* format, ...) {
  QEL_RETURN_FROM_TWIN(vasprintf_r, text);
}

int vreasprintf_r(buff_of<char>& text, const char* format, va_list arguments) {
  return qel::FormatToBuffer(text, OldText::kKeep, format, arguments);
}

int reasprintf_r(buff_of<char>& text, const char* format, ...) {
  QEL_RETURN_FROM_TWIN(vreasprintf_r, text);
}

int vaswprintf_r(buff_of<char16_t>& text, const char16_t* format, va_list arguments) {
  return qel::FormatToBuffer(text, OldText::kReplace, format, arguments);
}

int aswprintf_r(buff_of<char16_t>& text, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vaswprintf_r, text);
}

int vreaswprintf_r(buff_of<char16_t>& text, const char16_t* format, va_list arguments) {
  return qel::FormatToBuffer(text, OldText::kKeep, format, arguments);
}

int reaswprintf_r(buff_of<char16_t>& text, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vreaswprintf_r, text);
}

int vfprintf_r(FILE* stream, const char* format, va_list arguments) {
  return qel::FormatToStream(stream, format, arguments);
}

int fprintf_r(FILE* stream, const char* format, ...) { QEL_RETURN_FROM_TWIN(vfprintf_r, stream); }

int vfwprintf_r(FILE* stream, const char16_t* format, va_list arguments) {
  return qel::FormatToStream(stream, format, arguments);
}

int fwprintf_r(FILE* stream, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vfwprintf_r, stream);
}

int vfwprintf_rt(FILE* stream, const char16_t* format, va_list arguments) {
  return qel::FormatToStream(stream, format, arguments, TextMode::kWide);
}

int fwprintf_rt(FILE* stream, const char16_t* format, ...) {
  QEL_RETURN_FROM_TWIN(vfwprintf_rt, stream);
}
