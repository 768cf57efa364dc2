#include "runtime/text/format.h"

#include <new>

#include "runtime/text/format_targets.h"

namespace qel {
namespace {

template <class T>
std::basic_string<T> FormatToString(const T* format, va_list arguments) {
  const FormattedText<T> formatted(format, arguments, TextMode::kPlain);
  if (formatted.is_cut()) throw std::bad_alloc();
  return std::basic_string<T>(formatted.text());
}

}  // namespace

std::string FormatList(const char* format, va_list arguments) {
  return FormatToString(format, arguments);
}

std::u16string FormatList(const char16_t* format, va_list arguments) {
  return FormatToString(format, arguments);
}

}  // namespace qel
