// The printf engine. Its language is described in qeldiag/runtime/printf.h.
#pragma once

#include <cstdarg>
#include <string_view>

#include "runtime/text/format_conversion.h"
#include "runtime/text/format_output.h"

namespace qel {

// Writes the formatted text and its terminator. `before` is the text that it will be appended to,
// which "%/" looks at.
template <class T>
void prf_r(FormatOutput<T>& output, const T* format, va_list arguments, TextMode mode,
           std::basic_string_view<T> before = {});

}  // namespace qel
