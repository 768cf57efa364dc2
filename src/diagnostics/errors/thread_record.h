#pragma once

#include <qeldiag/diagnostics/error_state.h>

namespace qel {

extern constinit thread_local RMTLSDATA* t_thread_record;
RMTLSDATA& CreateThreadRecord();

// GetRmTLSData without the call. It cannot fail, so running out of memory can be recorded.
inline RMTLSDATA& ThreadRecord() {
  return t_thread_record != nullptr ? *t_thread_record : CreateThreadRecord();
}

}  // namespace qel
