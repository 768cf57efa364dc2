#include <qeldiag/files/file_api.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/startup/startup.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "diagnostics/test_log.h"
#include "support/process.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

void Configure(const std::string& mode) {
  WriteFile(
      ScratchRoot() / "home/Documents/qeldiag_log.ini",
      "logfilename = \"./logfile\" autocreatemodules = on messageformat = message crnl " + mode);
}

// It leaves a file open and a temporary folder behind, and its children exit while it is busy.
QEL_TEST_PEER(Forks) {
  char folder[1024];
  RmGetProcessTemp(folder, sizeof folder);
  HQELFILE file = 0;
  kQelOpenU8("unclosed", QELF_CREATE | QELF_WRITE, &file);
  kQelWriteString(file, "once");
  AwaitSleepOfOtherThreads();
  std::atomic<bool> started = false;
  std::jthread busy([&started](std::stop_token stop) {
    // It takes the log's lock and, unlike a line, no memory.
    for (; !stop.stop_requested(); started = true) g_QelLogModules[0]->GetLogFolder();
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    if (fork() == 0) {
      g_QelLogModules[0]->Log(LL_TRACE, nullptr, 0, "child");
      std::exit(0);
    }
    wait(nullptr);
  }
  EXPECT_FALSE(fs::is_empty(ScratchRoot() / "tmp/Quorvane/MKIT22"));
  return 0;
}

TEST(ProcessLife, LoadingStartsNoThread) {
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/task"), {}), 1);
}

TEST(ProcessLife, OnlyTheParentTidiesUpAtExit) {
  for (const char* mode : {"", "sharefile = on", "multiprocess = on"}) {
    Configure(mode);
    // A child lacks its parent's threads, and with them the pointers to their memory.
    EXPECT_EQ(RunProgram(Peer("Forks"), {"LSAN_OPTIONS=detect_leaks=0"}).status, 0);
    const Lines lines = LinesOf("logfile.log");
    EXPECT_EQ(std::ranges::count(lines, "child"), 5) << mode;
    EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("Process exit")).Times(1)) << mode;
    EXPECT_EQ(ReadFile("unclosed"), "once");
    EXPECT_TRUE(fs::is_empty(ScratchRoot() / "tmp/Quorvane/MKIT22"));
  }
}

}  // namespace
}  // namespace qel::test
