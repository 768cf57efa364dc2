// Formatting into a standard string, for the library's own use. The language is that of
// qeldiag/runtime/printf.h: mind that %ld is 32 bits there. These throw std::bad_alloc.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>

namespace qel {

std::string FormatList(const char* format, va_list arguments);
std::u16string FormatList(const char16_t* format, va_list arguments);

template <class T>
std::basic_string<T> FormatUnchecked(const T* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::basic_string<T> text = FormatList(format, arguments);
  va_end(arguments);
  return text;
}

// Refuses to compile for an argument that cannot travel through "...", such as a std::string.
template <class T, class... Arguments>
requires(std::is_scalar_v<Arguments>&&...) std::basic_string<T> Format(const T* format,
                                                                       Arguments... arguments) {
  return FormatUnchecked(format, arguments...);
}

}  // namespace qel
