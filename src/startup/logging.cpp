// Filling and emptying the module table.
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/startup/startup.h>

#include <atomic>

#include "diagnostics/component.h"
#include "files/folders/folders.h"
#include "platform/immortal.h"
#include "runtime/log_line.h"
#include "startup/config_search.h"

constinit ILogMan* g_ILogManager = nullptr;

namespace qel::startup {
namespace {

using diagnostics::CLogManager;

constinit Immortal<CritSect> g_diagnostics_lock(CritSect::kNotCollected);
// Atomic because QelDiagRelease reads it without the lock.
constinit std::atomic<bool> g_initialised = false;

// Under the lock.
constinit CLogManager* g_manager = nullptr;
// Set once the manager has accepted a configuration, even if the default module then fails. Until
// then QelDiagCreateModule does nothing.
constinit bool g_modules_created = false;

bool IsModuleId(int id) { return id >= 0 && id < kLogModuleCount; }

void SetManager(CLogManager* manager) {
  g_manager = manager;
  std::atomic_ref(g_ILogManager).store(manager);
}

void SetModule(int id, ILogModule* module) {
  // The new entry goes in before the former module is released, so the table never holds a pointer
  // whose reference was already given up. A null module just empties the entry.
  if (ILogModule* former = std::atomic_ref(g_QelLogModules[id]).exchange(module)) former->Release();
}

void ReleaseModules() {
  for (int id = 0; id < kLogModuleCount; ++id) SetModule(id, nullptr);
}

bool CreateModule(int id) {
  ILogModule* module = nullptr;
  const HRESULT result = g_manager->CreateTableModule(g_QelModNames[id], &module);
  SetModule(id, module);
  return result == S_OK;
}

// Whether the default module was made.
bool StartLogging(const ConfigLocation& location, BootstrapTrace& trace) {
  trace.Note("Opening " + location.path);
  g_modules_created = LoadLogConfig(location, *g_manager);
  trace.Note(g_modules_created ? "LogMan succeeded" : "LogMan failed");
  if (!g_modules_created) return false;
  // The result hangs on the default module alone; the later ones are tried even if it fails.
  const bool has_default = CreateModule(kDefaultModule);
  for (int id = kDefaultModule + 1; id < kLogModuleCount; ++id) CreateModule(id);
  return has_default;
}

}  // namespace
}  // namespace qel::startup

using namespace qel::startup;

void QelDiagPrepare() {
  const ENTER_CRITICAL_SECTION guard(&*g_diagnostics_lock);
  ReleaseModules();
  if (g_manager == nullptr) SetManager(CLogManager::Obtain());
  if (g_manager != nullptr) g_manager->Pin();
}

int QelDiagInit(const char* config_name) {
  const ENTER_CRITICAL_SECTION guard(&*g_diagnostics_lock);
  // The exchange has to come first. With the operands swapped, a path change flagged before the
  // first call would outlast that call and cause a second search.
  if (!qel::g_QelDiagPathChanged.exchange(false) && g_initialised) return 0;
  bool started = false;
  qel::diagnostics::Attempt([&] {
    BootstrapTrace trace;
    const ConfigLocation location =
        FindLogConfig(config_name != nullptr ? config_name : "qeldiag_log.ini", trace);
    // After a path change the search runs again, but modules that were already created stay, and
    // the call returns 0.
    if (g_manager != nullptr && !g_modules_created) started = StartLogging(location, trace);
    trace.Note("END\n");
  });
  // Set after a failure as well: later calls return 0 without a search until QelDiagPathChanged is
  // called.
  g_initialised = true;
  return started ? 1 : 0;
}

void QelDiagPathChanged() { qel::g_QelDiagPathChanged = true; }

void QelDiagCreateModule(int id) {
  const ENTER_CRITICAL_SECTION guard(&*g_diagnostics_lock);
  if (g_manager != nullptr && g_modules_created && IsModuleId(id)) CreateModule(id);
}

int QelDiagRelease() {
  if (!g_initialised) return 0;
  QuitTidyUpMT();
  return 1;
}

void QelDiagShutdown() {
  const ENTER_CRITICAL_SECTION guard(&*g_diagnostics_lock);
  ReleaseModules();
  CLogManager* const manager = g_manager;
  // The modules go before the manager, and the public pointer is cleared before the reference
  // behind it is given up.
  SetManager(nullptr);
  if (manager != nullptr) manager->Release();
}

void LPrintAllAssert(tagQELMODULES id, ELogLevel level, const char* file, int32_t line,
                     const char* format, ...) {
  ILogModule* const module = IsModuleId(id) ? qel::FindLogModule(id) : nullptr;
  if (module == nullptr) return;
  char text[qel::kLogTextSize];
  va_list arguments;
  va_start(arguments, format);
  vsprintf_r(text, sizeof text, format, arguments);
  va_end(arguments);
  // The finished text is passed as an argument, not as the format; otherwise a "%d" inside a
  // logged string would be expanded a second time.
  module->PrintAll(level, file, line, "%s", text);
}
