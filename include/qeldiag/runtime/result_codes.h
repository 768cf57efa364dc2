// The result codes of the library and of the toolkit built on it.
#pragma once

#include <cstdint>

// 0 is success. Errors are 0x8004GGNN and so negative, warnings 0x0004GGNN and so positive; GG
// names the family of modules that owns the code.
using QELERR = int32_t;

#define QEL_RESULT(symbol, code, text) inline constexpr QELERR symbol = static_cast<QELERR>(code);
#include <qeldiag/runtime/result_codes.def>
#undef QEL_RESULT
