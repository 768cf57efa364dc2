#include "diagnostics/errors/thread_record.h"

#include <qeldiag/diagnostics/api_trace.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "platform/per_thread.h"

namespace qel {

constinit thread_local RMTLSDATA* t_thread_record = nullptr;

// As PerThread, but in the thread's own block rather than on the heap.
RMTLSDATA& CreateThreadRecord() {
  alignas(RMTLSDATA) static constinit thread_local std::byte storage[sizeof(RMTLSDATA)];
  static const platform::ThreadEndHook hook(
      [](void*) { std::destroy_at(std::exchange(t_thread_record, nullptr)); });
  t_thread_record = new (storage) RMTLSDATA;
  hook.Arm(t_thread_record);
  return *t_thread_record;
}

}  // namespace qel

RMTLSDATA* GetRmTLSData() { return &qel::ThreadRecord(); }

int* TLSRLogApiLevel() { return &qel::ThreadRecord().api_level; }

void FirstDataInheritsFromSecond(RMTLSDATA& target, const RMTLSDATA& source) { target = source; }
