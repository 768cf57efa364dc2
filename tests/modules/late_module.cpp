// A shared object that is opened, and closed again, while the program runs.
#include <qeldiag/settings/handles.h>

namespace {

CIntSetting g_dpi("Scan.Dpi", 0, 1);
CStringSetting g_language("Ocr.Language", 0, "English");

struct Farewell {
  ~Farewell() { g_dpi += 1; }
} g_farewell;

}  // namespace
