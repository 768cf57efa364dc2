// The state that all of the file manager shares.
#pragma once

#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/settings/handles.h>

namespace qel::fm {

// "Kernel.FileManager.SimulateWriteError": the number of the first write to a plain file that is
// reported as failed, or -1. Start-up defines it.
extern CIntSetting sts_simulateWriteError;

// Holds the one re-entrant lock under which elements are opened, closed and removed. It guards
// every table of the file manager. Reading and writing go without it.
class OpenCloseLock : ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] OpenCloseLock();
};

// Raises FILE_INIT_ERR unless the file manager is started.
void RequireStarted();

// For the exit routine, while the log modules still stand.
void StopTimingLog() noexcept;

}  // namespace qel::fm
