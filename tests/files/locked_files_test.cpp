#include <gmock/gmock.h>
#include <qeldiag/files/locked_files.h>

#include "files/handles.h"
#include "support/process.h"
#include "support/recording_log.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

QEL_TEST_PEER(HoldLockedFile) {
  Say(RmOpenLockedFile("file", kUpdate) != nullptr ? "held" : "failed");
  Hear();
  _exit(0);
}

QEL_TEST_PEER(CountInLockedFile) {
  for (int i = 0; i < 20; ++i) {
    void* file = RmOpenLockedFile("file", kUpdate);
    buff_of<char> count;
    EXPECT_TRUE(RmReadFullLockedFile(file, count));
    EXPECT_TRUE(RmWriteFullLockedFile(file, buff_of_f<char>("%d", std::atoi(count) + 1)));
    EXPECT_TRUE(RmCloseLockedFile(file));
  }
  return 0;
}

TEST(LockedFiles, AreWrittenAppendedAndReadAsAWhole) {
  void* file = RmOpenLockedFile("file", kUpdate);
  for (const char* text : {"short", "a longer text", "cut"}) {
    EXPECT_TRUE(RmWriteFullLockedFile(file, buff_of<char>(text)));
    EXPECT_EQ(ReadFile("file"), text);
  }
  EXPECT_TRUE(RmAppendLockedFile(file, buff_of<char>(" off")));
  buff_of<char> data("was ");
  EXPECT_TRUE(RmReadFullLockedFile(file, data));
  EXPECT_STREQ(data, "was cut off");
  EXPECT_TRUE(RmCloseLockedFile(file));
}

TEST(LockedFiles, ReadersShareAndKeepWritersOut) {
  WriteFile("file", "content");
  void* first = RmOpenLockedFile("file", QELF_READ);
  void* second = RmOpenLockedFile("file", QELF_READ | QELF_LOCK_NO_WAIT);
  EXPECT_EQ(RmOpenLockedFile("file", kUpdate | QELF_LOCK_NO_WAIT), nullptr);
  EXPECT_EQ(Refusal("file", kCreate), FILE_ACCESS_ERR);
  EXPECT_FALSE(RmWriteFullLockedFile(first, buff_of<char>()));
  EXPECT_EQ(Fetch("file"), "content");
  EXPECT_TRUE(RmCloseLockedFile(first));
  EXPECT_TRUE(RmCloseLockedFile(second));
}

TEST(LockedFiles, ExcludeOtherProcessesAndOutliveNone) {
  Process holder(Peer("HoldLockedFile"));
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(RmOpenLockedFile("file", QELF_READ | QELF_LOCK_NO_WAIT), nullptr);
  Process first(Peer("CountInLockedFile"));
  Process second(Peer("CountInLockedFile"));
  holder.Kill();
  EXPECT_EQ(first.Wait().status, 0);
  EXPECT_EQ(second.Wait().status, 0);
  EXPECT_EQ(ReadFile("file"), "40");
}

TEST(LockedFiles, FailuresAreLogged) {
  RecordingLog log(kKernelApiModule);
  EXPECT_EQ(RmOpenLockedFile("file", QELF_WRITE), nullptr);
  EXPECT_EQ(RmOpenLockedFile("file", QELF_READ | QELF_LOCK_NO_WAIT), nullptr);
  EXPECT_THAT(log.TakeTexts(),
              testing::ElementsAre("File cannot be opened (2): file",
                                   "File cannot be locked after 1 trials, 0 secs: file"));
  void* missing = RmOpenLockedFile("file", QELF_READ | QELF_LOCK_MAY_BE_MISSING);
  EXPECT_EQ(reinterpret_cast<intptr_t>(missing), QEL_INVALID_HANDLE);
  for (void* handle : {missing, static_cast<void*>(nullptr)}) {
    buff_of<char> data;
    EXPECT_FALSE(RmReadFullLockedFile(handle, data));
    EXPECT_FALSE(RmWriteFullLockedFile(handle, data));
    EXPECT_FALSE(RmAppendLockedFile(handle, data));
    EXPECT_FALSE(RmCloseLockedFile(handle));
  }
  EXPECT_EQ(log.TakeTexts().size(), 9u);
}

}  // namespace
}  // namespace qel::test
