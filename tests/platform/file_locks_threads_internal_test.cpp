/*
 * Opens the same file several times within a process and checks which opens and region locks
 * exclude each other. The cases cover all pairs of modes, a race between two threads, a forked
 * child and the edges of locked regions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "platform/file.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

TEST(ShareModes, TwoOpensAgreeUnlessOneDeniesWhatTheOtherDoes) {
  test::WriteFile("file", "content");
  for (int first = 4; first < 16; ++first) {
    for (int second = 4; second < 16; ++second) {
      const auto open = [](int mode) {
        return File::Open("file", {.access = Access(mode / 4), .share = Share(mode % 4)});
      };
      const Result<File> held = open(first);
      ASSERT_TRUE(held.ok());
      // A mode holds the access in mode / 4 and the share in mode % 4. With 6 and 9, the first
      // reads and denies writing, the second writes and denies reading, so both terms clash.
      const bool clash = ((first / 4 & second % 4) | (second / 4 & first % 4)) != 0;
      EXPECT_EQ(open(second).error(), clash ? kSharingViolation : 0) << first << " " << second;
    }
  }
}

TEST(ShareModes, ExactlyOneOfSimultaneousOpensWins) {
  test::WriteFile("file", "");
  constexpr int kRounds = 300;
  std::atomic<int> wins = 0;
  std::barrier meet(2);
  const auto compete = [&] {
    for (int round = 0; round < kRounds; ++round) {
      meet.arrive_and_wait();
      const Result<File> file = File::Open("file", {.share = Share::kExclusive});
      wins += file.ok();
      // The winner keeps its file open until both have tried; otherwise the two could succeed one
      // after the other.
      meet.arrive_and_wait();
    }
  };
  std::thread rival(compete);
  compete();
  rival.join();
  EXPECT_EQ(wins, kRounds);
}

TEST(ShareModes, AForkedChildDoesNotEndItsParents) {
  test::WriteFile("file", "");
  Result<File> held = File::Open("file", {.share = Share::kExclusive});
  // The child closes its inherited copy, which must not lift what the parent still holds.
  if (fork() == 0) _exit(held->Close().error());
  wait(nullptr);
  EXPECT_EQ(File::Open("file").error(), kSharingViolation);
}

TEST(RegionLocks, AreExclusiveAlsoBetweenReaders) {
  test::WriteFile("file", "");
  for (const Access first_access : {Access::kRead, Access::kWrite}) {
    for (const Access second_access : {Access::kRead, Access::kReadWrite}) {
      const Result<File> first = File::Open("file", {first_access});
      const Result<File> second = File::Open("file", {second_access});
      EXPECT_TRUE(first->Lock(10, 10).ok());
      // The first lock covers bytes 10 to 19, so byte 19 overlaps, even though offset plus length
      // exceeds 64 bits. Bytes 0 to 9 only touch it, and an empty region conflicts with nothing.
      EXPECT_EQ(second->Lock(19, UINT64_MAX).error(), kLockViolation);
      EXPECT_TRUE(second->Lock(0, 10).ok());
      EXPECT_TRUE(second->Lock(15, 0).ok());
      EXPECT_TRUE(first->Unlock(10, 10).ok());
      EXPECT_TRUE(second->Lock(19, UINT64_MAX).ok());
    }
  }
}

}  // namespace
}  // namespace qel::platform
