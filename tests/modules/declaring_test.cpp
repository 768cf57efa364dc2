/*
 * Checks settings that several modules declare under one name, this program included: which
 * default counts, that a change made here shows in another module, and that values outlast
 * dlclose.
 */
#include <dlfcn.h>

#include "settings/settings_support.h"

bool EarlyModuleCameFirst();
int DpiInEarlyModule();

namespace qel::test {
namespace {

using SettingsInModules = WithCollections;

CIntSetting g_dpi("scan.dpi", 0, 72);

TEST_F(SettingsInModules, ModuleMayBeInitialisedBeforeTheLibrary) {
  EXPECT_TRUE(EarlyModuleCameFirst());
  EXPECT_EQ(g_dpi, 300);
  g_dpi = 600;
  EXPECT_EQ(DpiInEarlyModule(), 600);
  EXPECT_EQ(TextOf("Scan.Duplex") + TextOf("Kernel.DumpError"), "TRUEFALSE");
}

TEST_F(SettingsInModules, SettingsOutliveTheModuleThatDeclaredThem) {
  ASSERT_EQ(LoadText("Ocr.Language = Greek"), 1);
  void* module = dlopen(LATE_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  ASSERT_EQ(dlclose(module), 0);

  // The late module's default of 1 has not replaced 300, and its g_farewell added 1 as dlclose
  // unloaded it.
  EXPECT_EQ(g_dpi, 301);
  const CStringSetting language("Ocr.Language", 0, "");
  EXPECT_STREQ(language, "Greek");
  EXPECT_STREQ(language->GetDefault(), "English");
}

}  // namespace
}  // namespace qel::test
