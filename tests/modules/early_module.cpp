// A shared object whose globals are made before the library's own.
#include <qeldiag/settings/handles.h>
#include <qeldiag/settings/tree.h>

namespace {

const bool g_before_library = StsManRoot == nullptr;

CStringSetting g_link("Current", SLINK, "");
CIntSetting g_dpi("Scan.Dpi", 0, 300);
CBoolSetting g_duplex("Scan.Duplex", GLOBAL, false);

const tagSTSIRC g_text_result = g_duplex->SetValueAsString("yes");

}  // namespace

[[gnu::visibility("default")]] bool EarlyModuleCameFirst() {
  return g_before_library && g_text_result == STSIRC_OK;
}

[[gnu::visibility("default")]] int DpiInEarlyModule() { return g_dpi; }
