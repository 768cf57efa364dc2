#pragma once

#include <qeldiag/runtime/critical_section.h>

namespace qel::diagnostics {

// Holds the one lock behind all managers and their files. A fork waits for it, so a child can log.
// It is the innermost lock: its holder waits for no other process, opens or closes no named object
// and runs none of the host's code.
class LogLock : ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] LogLock();
};

}  // namespace qel::diagnostics
