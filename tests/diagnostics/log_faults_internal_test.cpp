/*
 * Makes the nth allocation fail during a manager's work, for each n in turn, and separately fills
 * a small disk under a log, to check that logging recovers from both. The disk part runs as a peer
 * process under unshare, so that its mount stays out of the test's own namespace. The peer says
 * whether it could mount, fills the disk, frees some room and sends the whole log back for the
 * parent to check line by line.
 */
#include <qeldiag/startup/startup.h>
#include <sys/mount.h>
#include <unistd.h>

#include "diagnostics/test_log.h"
#include "support/faults.h"
#include "support/process.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

TEST(LogFaults, NoLackOfMemoryLeavesAManagerUnusable) {
  for (const std::string mode : {"", "sharefile = on", "multiprocess = on"}) {
    WriteFile("a.ini", mode + " autocreatemodules = on begin_dumpdef name = d end_dumpdef");
    // Each pass takes a fresh manager and moves the failure one allocation further. How many
    // allocations there are is not known beforehand, so the loop ends after the pass in which the
    // nth was not reached.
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
      // Injection ends before the assertions, which need memory themselves and must see the
      // manager with memory available again.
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

// Counts the line feed: 99 characters of text fill 100 bytes.
constexpr size_t kFilledLine = 100;

// In a mount namespace of its own, logs to a small file system until it is full, then makes room,
// logs once more and shows the file.
QEL_TEST_PEER(FullDisk) {
  fs::create_directory("disk");
  if (mount("small", "disk", "tmpfs", 0, "size=64k") != 0) {
    Say("unmountable");
    return 0;
  }
  Say("mounted");
  WriteFile("disk/room", std::string(16 * 1024, '.'));
  WriteFile("qeldiag_log.ini", args[0] + R"( logfilename = "disk/full" linelength = 0
      messageformat = message crnl begin_moduledef name = default end_moduledef)");
  QelDiagPathChanged();
  EXPECT_EQ(QelDiagInit(fs::absolute("qeldiag_log.ini").c_str()), 1);
  ILogModule* const log = g_QelLogModules[kDefaultModule];
  // Three unchanged sizes in a row count as a full disk; any growth sets the count back to 0.
  for (int line = 0, unchanged = 0; unchanged < 3; ++line) {
    const uintmax_t size = fs::file_size("disk/full.log");
    std::string text = "#" + std::to_string(line) + " ";
    text.resize(kFilledLine - 1, 'x');
    log->Log(LL_TRACE, nullptr, 0, text.c_str());
    unchanged = fs::file_size("disk/full.log") == size ? unchanged + 1 : 0;
  }
  fs::remove("disk/room");
  log->Log(LL_TRACE, nullptr, 0, "after");
  QelDiagShutdown();
  Say(ReadFile("disk/full.log"));
  return 0;
}

// A line is whole or absent, also when the disk had room for part of it.
TEST(LogFaults, AFullDiskCutsNoLineShort) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const std::string mode : {"", "sharefile = on", "multiprocess = on"}) {
    Arguments command = {"unshare", "--mount"};
    for (const std::string& word : Peer("FullDisk", {mode})) command.push_back(word);
    Process peer(command);
    const std::string first = peer.ReadLine();
    if (first != "mounted") GTEST_SKIP() << "no small file system";
    const Outcome outcome = peer.Wait();
    EXPECT_EQ(outcome.status, 0) << mode;
    int filled = 0;
    bool after = false;
    std::istringstream log(outcome.output);
    for (std::string line; std::getline(log, line);) {
      if (line.starts_with('#')) {
        EXPECT_EQ(line.size(), kFilledLine - 1) << mode << ": " << line;
        ++filled;
      } else if (line.find("after") != line.npos) {
        EXPECT_EQ(line, "after") << mode;
        after = true;
      }
    }
    // Of 64 KiB, 16 are held back by the room file, so at most about 490 lines of 100 bytes fit.
    EXPECT_GT(filled, 100) << mode;
    EXPECT_TRUE(after) << mode;
  }
}

}  // namespace
}  // namespace qel::test
