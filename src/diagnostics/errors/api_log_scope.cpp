#include "diagnostics/errors/api_log_scope.h"

#include <cstdarg>

#include "diagnostics/errors/thread_record.h"

namespace qel {

QELERR CApiLogScope::ReturnKernel(QELERR code, SourcePosition where) const {
  if (ILogModule* kernel = FindLogModule(kKernelApiModule)) {
    WriteResult(*kernel, LevelWord(LL_FATALERROR, id_), code, where);
  }
  return code;
}

void CApiLogScope::Write(const char* prefix, const char* suffix, uint32_t level,
                         SourcePosition where, const char* format, ...) const {
  va_list arguments;
  va_start(arguments, format);
  module_->ApiEnter(prefix, ThreadRecord().sid, function_, format, arguments, suffix, level,
                    where.file, where.line);
  va_end(arguments);
}

void CApiLogScope::WriteResult(ILogModule& module, uint32_t level, QELERR code,
                               SourcePosition where) const {
  module.ApiLeave(kApiResultFormat, ThreadRecord().sid, function_, code, level, where.file,
                  where.line);
}

}  // namespace qel
