#include "filemanager/manager.h"

#include <qeldiag/filemanager/manager.h>

#include <atomic>

#include "filemanager/backends/memory.h"
#include "filemanager/failure.h"
#include "filemanager/open_elements.h"
#include "platform/immortal.h"

namespace qel::fm {
namespace {

constexpr char kTimingVariable[] = "FmTiming";

constinit Immortal<CritSect> g_lock(CritSect::kNotCollected);
constinit std::atomic<bool> g_started = false;
constinit bool g_timing_on = false;

void StartTimingLog() {
  ILogModule* const log = FindLogModule(kFileManagerModule);
  if (log == nullptr) return;
  log->ResetThreadTimer();
  log->BindVarBool(kTimingVariable, &g_timing_on);
  log->GetVarBool(kTimingVariable, &g_timing_on);
}

}  // namespace

OpenCloseLock::OpenCloseLock() : ENTER_CRITICAL_SECTION(&*g_lock) {}

void RequireStarted() { Require(g_started, FILE_INIT_ERR); }

void StopTimingLog() noexcept {
  ILogModule* const log = FindLogModule(kFileManagerModule);
  if (log == nullptr || !g_started) return;
  if (g_timing_on) {
    uint32_t ticks = 0;
    log->GetThreadTimer(&ticks);
    LogTrace(kFileManagerModule, "Time spent in the FileManager module = %f seconds",
             static_cast<int32_t>(ticks) / 1000.0);
  }
  log->UnbindVar(kTimingVariable);
}

}  // namespace qel::fm

using namespace qel::fm;

QELERR InitFileManager(bool) {
  const OpenCloseLock lock;
  if (!g_started.exchange(true)) kQelCollectCS(&*g_lock);
  StartTimingLog();
  return QEL_OK;
}

void QuitFileManager() {
  const OpenCloseLock lock;
  StopTimingLog();
  if (!g_started.exchange(false)) return;
  ForgetOpenElements();
  DiscardMemoryFiles();
  kQelRemoveCS(&*g_lock);
}
