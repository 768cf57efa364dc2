#include <qeldiag/diagnostics/error_table.h>

#include <qeldiag/diagnostics/api_trace.h>

#include <cstdint>
#include <string_view>

#include "diagnostics/errors/api_log_scope.h"

constinit errsym g_ErrSyms[] = {
#define QEL_RESULT(symbol, code, text) {symbol, #symbol, text, nullptr},
#include <qeldiag/runtime/result_codes.def>
#undef QEL_RESULT
    {}};

namespace qel {
namespace {

RETCODEINFO GroupCategory(QELERR code) {
  struct Groups {
    uint8_t first, last;
    RETCODEINFO category;
  };
  static constexpr Groups kGroups[] = {
      {0xC5, 0xC5, RET_SCANNER_ERROR},     {0xC6, 0xC8, RET_IMAGE_ERROR},
      {0xCA, 0xCF, RET_RECOGNITION_ERROR}, {0xD2, 0xD8, RET_RECOGNITION_ERROR},
      {0xDA, 0xDB, RET_LAYOUT_ERROR},
  };
  const auto group = static_cast<uint8_t>(code >> 8);
  for (const Groups& groups : kGroups) {
    if (group >= groups.first && group <= groups.last) return groups.category;
  }
  return RET_OTHER_ERROR;
}

RETCODEINFO Category(const errsym& row) {
  if (row.code == QEL_OK) return RET_OK;
  if (row.code > 0 || row.code == API_PROCESS_FINISH) return RET_WARNING;
  const auto mentions = [&](std::string_view word) {
    return std::string_view(row.symbol).find(word) != std::string_view::npos;
  };
  if (mentions("MEMORY") || mentions("MEM_")) return RET_MEMORY_ERROR;
  const RETCODEINFO category = GroupCategory(row.code);
  return category != RET_SCANNER_ERROR && mentions("FILE") ? RET_FILE_ERROR : category;
}

struct NestedApiCall {
  NestedApiCall() { open_apilevel(kDefaultModule, 0); }
  ~NestedApiCall() { close_apilevel(); }
  tagQELMODULES module() const {
    return *TLSRLogApiLevel() == 1 ? kKernelApiModule : kDefaultModule;
  }
};

}  // namespace
}  // namespace qel

errsym* FindErrSym(QELERR code) {
  for (errsym* row = g_ErrSyms; row->symbol != nullptr; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

RETCODEINFO RmGetErrorInfo(QELERR code, const char** symbol) {
  const qel::NestedApiCall call;
  const qel::CApiLogScope trace("kQelGetErrorInfo", call.module());
  trace.Enter("re=%#x, lpErrSym=%p", code, symbol);
  const errsym* row = FindErrSym(code);
  if (symbol != nullptr) *symbol = row != nullptr ? row->symbol : nullptr;
  trace.Print(LL_TRACE, "Sym=%s", row != nullptr ? row->symbol : "UNKNOWN");
  const RETCODEINFO category = row != nullptr ? qel::Category(*row) : RET_UNKNOWN;
  trace.Return(category);
  return category;
}
