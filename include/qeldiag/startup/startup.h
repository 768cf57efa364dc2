// The library starts itself as it loads and ends with the process, so a host needs none of this
// unless it wants to start or stop logging at another time. Any thread may call these functions.
#pragma once

#include <qeldiag/diagnostics/log_manager.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/log_module.h>

#include <cstdint>

extern "C" {

// The manager behind g_QelLogModules; null after QelDiagShutdown.
extern QEL_API ILogMan* g_ILogManager;

// Obtains g_ILogManager and empties g_QelLogModules.
QEL_API void QelDiagPrepare();

// Looks for the logging configuration (null means "qeldiag_log.ini"; docs/logging.md lists the
// folders), and fills g_QelLogModules from it. Returns 1 if this call made the default module.
// Loading has called it, and a further call acts only after QelDiagPathChanged, and only if no
// configuration has been accepted yet.
QEL_API int QelDiagInit(const char* config_name);
QEL_API void QelDiagPathChanged();

// Asks the manager anew for one entry of g_QelLogModules, once a configuration has been accepted.
QEL_API void QelDiagCreateModule(int id);

// Ends the threads of tidyup_fastmem and returns 1; 0 if QelDiagInit has never run.
QEL_API int QelDiagRelease();

// Releases the modules and the manager, and leaves null in their places. A thread that still uses
// one of them comes to no harm.
QEL_API void QelDiagShutdown();

// Writes one line on the module, if it exists.
QEL_API void LPrintAllAssert(tagQELMODULES id, ELogLevel level, const char* file, int32_t line,
                             const char* format, ...);

}  // extern "C"
