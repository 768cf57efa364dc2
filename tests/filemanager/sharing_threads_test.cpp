/*
 * Checks who may use a stream at the same time. Open modes are tried in pairs against one another,
 * locks are contended for between processes and then between threads, and lastly three threads
 * work in one compound file. A peer process stands in where a holder has to die without cleaning
 * up.
 */
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "filemanager/elements.h"
#include "support/process.h"

namespace qel::test {
namespace {

TEST_F(FileManager, TheSharingRule) {
  const struct {
    uint32_t holder, request;
    _FM_ERROR result;
  } cases[] = {
      {FM_READ | FM_SHARE_DENY_WRITE, FM_READ | FM_SHARE_DENY_WRITE, QEL_OK},
      {FM_READ | FM_SHARE_DENY_WRITE, FM_WRITE, FILE_SHARE_ERR},
      {FM_READ | FM_SHARE_DENY_WRITE, FM_CREATE | FM_RDWR, FILE_SHARE_ERR},
      {FM_WRITE, FM_READ | FM_SHARE_DENY_WRITE, FILE_SHARE_ERR},
      {FM_WRITE | FM_SHARE_DENY_READ, FM_WRITE, QEL_OK},
      {FM_WRITE | FM_SHARE_DENY_READ, FM_RDWR, FILE_SHARE_ERR},
      {FM_RDWR, FM_WRITE | FM_SHARE_DENY_READ, FILE_SHARE_ERR},
      {FM_APPEND | FM_WRITE, FM_READ | FM_SHARE_DENY_WRITE, QEL_OK},
      {kShared, kShared, QEL_OK},
      {kShared, FM_READ | FM_SHARE_EXCLUSIVE, FILE_SHARE_ERR},
      {FM_READ | FM_SHARE_EXCLUSIVE, FM_READ, FILE_SHARE_ERR},
      {kShared, FM_CREATE, FILE_ACCESS_ERR},
  };
  // The second open spells the path differently, in case or with a leading "./", so the rule must
  // recognise the same stream under both names.
  for (const auto& [path, spelling] : {std::pair("*a", "*A"), {"f.cmp|a", "|./f.cmp|A"}}) {
    Put(path, "text");
    for (const auto& [holder, request, result] : cases) {
      // Destroyed at the end of each pass, so one case's holder cannot affect the next.
      const CFMStream held(path, holder, FMO_CHECKED);
      EXPECT_EQ(TryOpen(spelling, request), result) << path << ' ' << holder << ' ' << request;
    }
    // The refused FM_CREATE requests must not have emptied the stream.
    EXPECT_EQ(Get(path), "text");
  }
  Put("plain", "text");
  const CFMStream held("plain", FM_READ | FM_SHARE_DENY_WRITE, FMO_CHECKED);
  // The same modes give FILE_SHARE_ERR for the streams in the table; a plain file answers
  // FILE_ACCESS_ERR.
  EXPECT_EQ(TryOpen("plain", FM_CREATE | FM_RDWR), FILE_ACCESS_ERR);
  EXPECT_EQ(Get("plain"), "text");
}

QEL_TEST_PEER(HoldStreamLock) {
  InitFileManager(false);
  CFMStream stream("./f", kShared, FMO_CHECKED);
  Say(stream.Lock(0) == QEL_OK ? "locked" : "refused");
  // The test kills the peer during this wait, so neither the stream's destructor nor an unlock
  // runs there.
  Hear();
  return 0;
}

TEST_F(FileManager, ProcessesContendForALockAndAKilledHolderLosesIt) {
  Put("f", "text");
  CFMStream stream("f", kShared, FMO_CHECKED);
  Process holder(Peer("HoldStreamLock"));
  ASSERT_EQ(holder.ReadLine(), "locked");
  EXPECT_EQ(stream.Lock(0), FILE_ACCESS_ERR);
  holder.Kill();
  EXPECT_EQ(stream.Lock(0), QEL_OK);
}

bool IsRegionLocked(const char* path) {
  const int file = open(path, O_RDWR);
  // Asks about bytes 0 to 99. The last field, l_pid, has to be 0 for F_OFD_GETLK.
  struct flock lock = {F_WRLCK, SEEK_SET, 0, 100, 0};
  // The query comes from a fresh file description, so it also sees locks held by this same
  // process; l_type becomes F_UNLCK if nothing conflicts.
  fcntl(file, F_OFD_GETLK, &lock);
  close(file);
  return lock.l_type != F_UNLCK;
}

TEST_F(FileManager, ALockStopsOtherThreadsUntilUnlockOrClose) {
  Put("f", "text");
  CFMStream locker("f", kShared, FMO_CHECKED), other("f", kShared, FMO_CHECKED);
  ASSERT_EQ(locker.Lock(0), QEL_OK);
  EXPECT_EQ(locker.Lock(0), FILE_LOCKVIOLATION_ERR);
  EXPECT_TRUE(IsRegionLocked("f"));
  std::thread([&] { EXPECT_EQ(other.Commit(), FILE_ACCESS_ERR); }).join();
  EXPECT_EQ(Take(locker), "text");
  // The lock goes by thread, not by stream: this thread may release through one stream what it
  // locked through another, after which the locker has nothing left to unlock.
  EXPECT_EQ(other.Unlock(), QEL_OK);
  EXPECT_FALSE(IsRegionLocked("f"));
  EXPECT_EQ(locker.Unlock(), FILE_ACCESS_ERR);
  ASSERT_EQ(locker.Lock(0), QEL_OK);
  locker.Close();
  std::thread([&] { EXPECT_EQ(other.Commit(), QEL_OK); }).join();
}

TEST_F(FileManager, ThreadsShareACompoundFile) {
  const auto work = [](const char* path) {
    for (int round = 0; round < 50; ++round) {
      CFMStreamExcp stream;
      stream.Open(path, kAnew, FMO_CHECKED);
      // The seed is the letter after the bar, 'a', 'b' or 'c', so each thread writes different
      // bytes. The longest text is 49 * 150 = 7350 bytes, within the 8000 read back.
      const std::string bytes = RandomBytes(round * 150, path[6]);
      stream.Write(bytes.data(), bytes.size());
      stream.Seek(0, 0);
      EXPECT_TRUE(Take(stream, 8000) == bytes);
    }
  };
  const std::jthread a(work, "f.cmp|a|s"), b(work, "f.cmp|b|s"), c(work, "f.cmp|c");
}

}  // namespace
}  // namespace qel::test
