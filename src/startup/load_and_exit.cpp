// The order in which the library starts and ends.
//
// Load runs before any constructor of the host, and Exit after all of its static destructors and
// exit handlers: the dynamic linker sees to that for the shared library, and the priority where our
// objects are linked into the program itself. Exit flushes, stops and removes, but frees nothing
// that a thread which is still running may use. A forked child runs it too, so each step leaves
// alone what belongs to another process and waits for no lock that may have been inherited.

#include "crypto/log_sinks.h"
#include "diagnostics/data_folder.h"
#include "diagnostics/errors/record_error.h"
#include "diagnostics/log/manager.h"
#include "filemanager/backends/plain.h"
#include "filemanager/manager.h"
#include "files/folders/folders.h"
#include "files/handles/handle_table.h"
#include "runtime/memory/fast_memory.h"
#include "settings/library_settings.h"

#include <qeldiag/files/folders.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/startup/startup.h>

namespace qel {
namespace {

// The first priority that is not the compiler's own.
constexpr int kOutermost = 101;

[[gnu::constructor(kOutermost)]] void Load() {
  diagnostics::g_get_data_folder = RmGetDataPath;
  QelDiagPrepare();
  QelDiagInit(nullptr);
  StartFastMemory();
  settings::StsManInitGlobals();
  SetErrorFileWriter(settings::AppendToErrorFile);
  crypto::StartMarkerLog();
}

[[gnu::destructor(kOutermost)]] void Exit() {
  crypto::StopMarkerLog();
  StopFastMemory();
  fm::StopTimingLog();
  fm::FlushPlainFiles();
  files::FlushOpenFiles();
  RemoveProcessTemp();
  QuitTidyUpMT();
  // The module table stays as it is: a late thread may be between testing an entry and using it.
  diagnostics::CLogManager::StopAllAtExit();
}

}  // namespace
}  // namespace qel
