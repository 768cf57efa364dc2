// The settings that the library itself declares. Their handles have no destructors.

#include <qeldiag/settings/handles.h>

#include "filemanager/manager.h"
#include "settings/library_settings.h"

namespace {

// After Load, and like it before any constructor of the host.
constexpr int kAfterLoad = 102;

constexpr unsigned kInternal = HIDDEN | GLOBAL;

}  // namespace

[[gnu::init_priority(kAfterLoad)]] CBoolSetting sts_dumpError(
    "Kernel.DumpError", kInternal | DONTSAVE | DONTSETTODEFAULT, false);

[[gnu::init_priority(kAfterLoad)]] CUStringSetting sts_dumpErrorFileW(
    "Kernel.DumpErrorFile", kInternal | DONTSAVE, qel::settings::kDefaultErrorFile);

[[gnu::init_priority(kAfterLoad)]] CBoolSetting qel::settings::sts_failOnBadPending(
    "Global.FailOnBadPending", kInternal | DONTSAVE, false);

[[gnu::init_priority(kAfterLoad)]] CIntSetting sts_LogLoad("Global.StsMan.LogLoad",
                                                           kInternal | DONTSETTODEFAULT, 0);

[[gnu::init_priority(kAfterLoad)]] CStringSetting sts_splVertDicts(
    "Kernel.OcrMgr.Spell.VerticalDictionaries", 0, "");

[[gnu::init_priority(kAfterLoad)]] CIntSetting qel::fm::sts_simulateWriteError(
    "Kernel.FileManager.SimulateWriteError", kInternal, -1);
