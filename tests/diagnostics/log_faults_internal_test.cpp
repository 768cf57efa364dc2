#include "diagnostics/test_log.h"
#include "support/faults.h"

namespace qel::test {
namespace {

TEST(LogFaults, NoLackOfMemoryLeavesAManagerUnusable) {
  for (const std::string mode : {"", "sharefile = on", "multiprocess = on"}) {
    WriteFile("a.ini", mode + " autocreatemodules = on begin_dumpdef name = d end_dumpdef");
    for (int n = 1;; ++n) {
      ILogMan* manager = NewManager();
      ILogModule* module = nullptr;
      IObjDump* dump = nullptr;
      FailNth fault(Call::kAllocate, n);
      manager->Init("a.ini");
      if (manager->GetObjDump("d", &dump) == S_OK) dump->Release();
      if (manager->CreateModule("m", &module) == S_OK) {
        *module << LC_BEGIN << "a text that is long enough to need memory" << LC_END;
        module->PrintAll(LL_ERROR, __FILE__, __LINE__, "so is this one, at %p", module);
        module->Release();
      }
      const bool reached = fault.Stop();

      ASSERT_EQ(manager->Init("a.ini"), S_OK) << n;
      ASSERT_EQ(manager->CreateModule("m", &module), S_OK) << n;
      module->Log(LL_TRACE, nullptr, 0, "|recovered");
      EXPECT_THAT(LinesOf("logfile.log"), testing::Contains("recovered")) << mode << n;
      module->Release();
      EXPECT_EQ(manager->Release(), 0U);
      std::filesystem::remove("logfile.log");
      if (!reached) break;
    }
  }
}

}  // namespace
}  // namespace qel::test
