#include <qeldiag/diagnostics/api_trace.h>

#include <new>

#include "diagnostics/errors/api_log_scope.h"
#include "diagnostics/errors/thread_record.h"
#include "runtime/log_line.h"

struct QELAPILOG {
  // Only a call whose entry was logged logs its result.
  bool logged;
};

using qel::ThreadRecord;

QELAPILOG* enter_qelapiLogO(const char* function, const char* args, const char* file, int line) {
  auto* call = new (std::nothrow) QELAPILOG;
  if (call == nullptr) return nullptr;
  call->logged = open_apilevel(kKernelApiModule, line != 0) != nullptr;
  qel::LogTrace(kKernelApiModule, {"[%i]>%s(%s);", {file, line}}, ThreadRecord().sid, function,
                args);
  return call;
}

void leave_qelapiLogO(QELAPILOG* call, const char* function, QELERR code, const char* file,
                      int line) {
  if (call == nullptr) return;
  if (call->logged) {
    qel::LogTrace(kKernelApiModule, {qel::kApiResultFormat, {file, line}}, ThreadRecord().sid,
                  function, code);
  }
  close_apilevel();
  delete call;
}

ILogModule* open_apilevel(int module, int reset) {
  if (++ThreadRecord().api_level == 1) {
    if (reset != 0) kQelResetErrorsAndLevels();
    if (module != kApiLayerModule) module = kKernelApiModule;
  }
  if (module < 0 || module >= kLogModuleCount) return nullptr;
  return qel::FindLogModule(static_cast<tagQELMODULES>(module));
}

void close_apilevel() { --ThreadRecord().api_level; }

void return_apilevel(QELERR code) {
  _kQelSetError(code, 0, nullptr, QEL_RECORD_SILENTLY, nullptr, 0);
}
