#pragma once

#include <qeldiag/runtime/log_module.h>
#include <qeldiag/runtime/result_codes.h>

#include "runtime/log_line.h"

namespace qel {

inline constexpr char kApiResultFormat[] = "[%i] %s Return 0x%x";

// Traces one call of an API function: "[0]>kQelRead(h=3);", "[0] kQelRead:more",
// "[0] kQelRead Return 0x0", the number being the thread's session id. While its module is off it
// costs a test and formats nothing.
class CApiLogScope {
 public:
  // `function` is the name that the lines show.
  CApiLogScope(const char* function, tagQELMODULES module)
      : module_(FindLogModule(module)), id_(module), function_(function) {}

  // For a caller whose trace arguments are costly to prepare.
  bool active() const { return module_ != nullptr; }

  void Enter(LogFormat format, FormatArgument auto... args) const {
    if (active()) [[unlikely]]
      Write("[%i]>%s(", ");", LL_TRACE, format.where, format.text, args...);
  }

  void Print(ELogLevel level, LogFormat format, FormatArgument auto... args) const {
    if (active()) [[unlikely]]
      Write("[%i] %s:", "", level, format.where, format.text, args...);
  }

  // Both hand `code` back, for `return trace.Return(code)`.
  QELERR Return(QELERR code, SourcePosition where = SourcePosition::Here()) const {
    if (active()) [[unlikely]]
      WriteResult(*module_, LL_TRACE, code, where);
    return code;
  }

  // A failure's result line: on the kernel API module, as a fatal error of the scope's module.
  QELERR ReturnKernel(QELERR code, SourcePosition where = SourcePosition::Here()) const;

 private:
  void Write(const char* prefix, const char* suffix, uint32_t level, SourcePosition where,
             const char* format, ...) const;
  void WriteResult(ILogModule& module, uint32_t level, QELERR code, SourcePosition where) const;

  ILogModule* module_;
  tagQELMODULES id_;
  const char* function_;
};

}  // namespace qel
