#include "diagnostics/log/log_lock.h"

#include "platform/immortal.h"
#include "platform/process.h"

namespace qel::diagnostics {
namespace {

constinit Immortal<CritSect> g_log_lock(CritSect::kNotCollected);

// First used as the library loads, when the manager is made.
CritSect* ForkSafeLogLock() {
  static CritSect* const lock = [] {
    platform::AroundEveryFork([] { g_log_lock->Enter(); }, [] { g_log_lock->Leave(); });
    return &*g_log_lock;
  }();
  return lock;
}

}  // namespace

LogLock::LogLock() : ENTER_CRITICAL_SECTION(ForkSafeLogLock()) {}

}  // namespace qel::diagnostics
