// Tracing for the API functions of the toolkit's modules. A thread's nesting level tells a call by
// the application (level 1) from a call by another API function.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/log_module.h>
#include <qeldiag/runtime/result_codes.h>

// One open call.
struct QELAPILOG;

extern "C" {

// The address of the calling thread's nesting level.
QEL_API int* TLSRLogApiLevel();

// Raises the level and logs "[session]>function(args);" on the kernel API module. An outermost call
// with a line other than 0 starts with a clean error state. Without memory the result is null and
// nothing has happened.
QEL_API QELAPILOG* enter_qelapiLogO(const char* function, const char* args, const char* file,
                                    int line);
// Logs the result, lowers the level and frees the record; does nothing for a null record.
QEL_API void leave_qelapiLogO(QELAPILOG* call, const char* function, QELERR code, const char* file,
                              int line);

// Raises the level and returns the module, or null, on which to trace the call: the function's own
// when nested, else one of the two API modules. An outermost call with `reset` starts with a clean
// error state. Pair it with close_apilevel.
QEL_API ILogModule* open_apilevel(int module, int reset);
QEL_API void close_apilevel();

// Records the code for the thread without writing it anywhere.
QEL_API void return_apilevel(QELERR code);

}  // extern "C"
