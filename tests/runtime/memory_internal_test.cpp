// What the memory services keep and give back, and how they do without memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/runtime/secret.h>
#include <qeldiag/runtime/small_blocks.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "runtime/memory/size_classes.h"
#include "runtime/memory/stash.h"
#include "support/faults.h"
#include "support/process.h"
#include "support/recording_log.h"

namespace {

using qel::test::Call;
using qel::test::FailNth;

// Blocks of this size come from the chunks of 128 KiB, of which 13 are kept.
constexpr size_t kSize = 88;
constexpr size_t kBlocksInChunk = (131'072 - 8) / kSize;

std::vector<void*> AllocateChunks(size_t count) {
  std::vector<void*> blocks(count * kBlocksInChunk);
  for (void*& block : blocks) block = D_alloc_small(kSize);
  return blocks;
}

void Free(const std::vector<void*>& blocks) {
  for (void* block : blocks) D_free_small(block, kSize);
}

// All the blocks that the allocator can give without asking the heap.
std::vector<void*> TakeWhatIsKept() {
  std::vector<void*> blocks;
  blocks.reserve(100 * kBlocksInChunk);
  const FailNth fault(Call::kAllocate, 1, FailNth::kFromThenOn);
  while (void* block = D_alloc_small(kSize)) blocks.push_back(block);
  return blocks;
}

bool SucceedsInAForkedChild(auto check) {
  const pid_t child = qel::test::ForkWhenQuiet();
  if (child == 0) _exit(check() ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  return status == 0;
}

TEST(TidyUp, KeepsSpareChunksOnlyUpToTheLimit) {
  const std::vector<void*> in_use = AllocateChunks(10);
  std::thread([] { Free(AllocateChunks(20)); }).join();
  tidyup_fastmem();
  const std::vector<void*> kept = TakeWhatIsKept();
  EXPECT_EQ(kept.size(), 3 * kBlocksInChunk);

  Free(kept);
  Free(in_use);
  InitFastMem();
  UnInitFastMem();
  EXPECT_EQ(TakeWhatIsKept().size(), 0u);
}

TEST(TidyUp, SortsTheFreeBlocksOfChunksInUse) {
  const std::vector<void*> blocks = AllocateChunks(20);
  std::vector<void*> freed;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % 1000 != 0) freed.push_back(blocks[i]);
  }
  Free(freed);
  tidyup_fastmem();
  std::ranges::sort(freed);
  EXPECT_TRUE(TakeWhatIsKept() == freed);
}

// A protected page stops a thread at the moment when it reads the link of the first free block.
TEST(TidyUp, FreesNoChunkThatAnAllocationIsReading) {
  static std::atomic<bool> stopped, released;
  void* first_free = nullptr;
  std::thread([&first_free] {
    std::vector<void*> blocks = AllocateChunks(1);
    std::swap(blocks[blocks.size() / 2], blocks.back());
    first_free = blocks.back();
    Free(blocks);
  }).join();
  const uintptr_t page_size = getpagesize();
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(first_free) & -page_size);
  std::signal(SIGSEGV, [](int) {
    std::signal(SIGSEGV, SIG_DFL);
    stopped = true;
    while (!released) std::this_thread::yield();
  });
  ASSERT_EQ(mprotect(page, page_size, PROT_NONE), 0);
  std::thread reader([] { D_free_small(D_alloc_small(kSize), kSize); });
  while (!stopped) std::this_thread::yield();
  mprotect(page, page_size, PROT_READ | PROT_WRITE);

  InitFastMem();
  UnInitFastMem();
  EXPECT_EQ(TakeWhatIsKept().size(), kBlocksInChunk);
  released = true;
  reader.join();
}

TEST(TidyUp, LosesNoBlockWithoutMemory) {
  std::vector<void*> blocks = AllocateChunks(2);
  for (int n = 1;; ++n) {
    Free(blocks);
    QuitTidyUpMT();
    FailNth fault(Call::kAllocate, n);
    tidyup_fastmem();
    if (!fault.Stop()) break;
    blocks = TakeWhatIsKept();
    ASSERT_EQ(blocks.size(), 2 * kBlocksInChunk) << n;
  }
}

TEST(TidyUp, WorksInAForkedChild) {
  tidyup_fastmem();
  EXPECT_TRUE(SucceedsInAForkedChild([] {
    QuitTidyUpMT();
    Free(AllocateChunks(20));
    tidyup_fastmem();
    return TakeWhatIsKept().size() == 13 * kBlocksInChunk;
  }));
}

// Forks while `held` runs on a thread that waits at `moment`, and tells whether the child starts a
// thread that uses blocks and tidies up to what it may keep. That thread is not in the child, and
// nothing there must wait for it. The child gives up after 10 seconds.
bool TidiesUpInAChildForkedWhileHeld(qel::test::Moment moment, void (*held)()) {
  std::jthread thread;  // Joined after the hold ends.
  qel::test::HoldAt hold(moment);
  thread = std::jthread(held);
  if (!hold.WaitUntilHeld()) return false;
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    QuitTidyUpMT();
    std::thread([] { Free(AllocateChunks(1)); }).join();
    Free(AllocateChunks(20));
    tidyup_fastmem();
    _exit(TakeWhatIsKept().size() == 13 * kBlocksInChunk ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status == 0;
}

// The parent's thread is in the middle of taking blocks.
TEST(TidyUp, WorksInAChildForkedWhileAThreadTakesBlocks) {
  std::thread([] { Free(AllocateChunks(1)); }).join();
  EXPECT_TRUE(TidiesUpInAChildForkedWhileHeld(qel::test::Moment::kBeforeTakingBlocks,
                                              [] { D_free_small(D_alloc_small(kSize), kSize); }));
}

// The parent's tidy-up may take what the other threads keep at hand, the forking thread among them,
// and holds the lock that tidy-ups share.
TEST(TidyUp, WorksInAChildForkedWhileATidyUpTakesOtherThreadsBlocks) {
  D_free_small(D_alloc_small(kSize), kSize);
  EXPECT_TRUE(TidiesUpInAChildForkedWhileHeld(qel::test::Moment::kTakingOthersBlocks,
                                              [] { tidyup_fastmem(); }));
}

// The parent's tidy-up has taken a class's chunks off their list, and they are lost to the child
// with its thread. The forking thread held blocks of every size, some of them in those chunks, and
// the child frees them, tidies up, and uses them again; its own chunks still go back.
TEST(TidyUp, WorksInAChildForkedWhileATidyUpSortsChunks) {
  constexpr size_t kEach = 300;
  std::vector<std::pair<void*, size_t>> held;
  for (size_t size = 8; size <= 128; size += 8) {
    for (size_t i = 0; i < kEach; ++i) held.emplace_back(D_alloc_small(size), size);
    // Every class has free blocks for the tidy-up to sort.
    for (size_t i = 0; i < kEach / 2; ++i) D_free_small(D_alloc_small(size), size);
  }
  std::jthread thread;  // Joined after the hold ends.
  qel::test::HoldAt hold(qel::test::Moment::kSortingChunks);
  // On this thread alone, so that no other thread of the parent is in the heap when it forks.
  thread = std::jthread([] {
    InitFastMem();
    UnInitFastMem();
  });
  ASSERT_TRUE(hold.WaitUntilHeld());
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    for (const auto& [block, size] : held) D_free_small(block, size);
    tidyup_fastmem();
    for (auto& [block, size] : held) {
      block = D_alloc_small(size);
      std::memset(block, 0xA5, size);
    }
    for (const auto& [block, size] : held) D_free_small(block, size);
    Free(AllocateChunks(20));
    tidyup_fastmem();
    const std::vector<void*> kept = TakeWhatIsKept();
    _exit(kept.size() >= 13 * kBlocksInChunk && kept.size() <= 14 * kBlocksInChunk ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

// Runs set aside come back newest first, each in its order, whatever their lengths and however
// much is taken at once; blocks of 8 bytes, too small to note a run's end, are walked instead.
TEST(SmallBlocks, GiveBackWhatWasSetAsideInOrder) {
  namespace sb = qel::small_blocks;
  sb::Stash& stash = sb::ClaimStash();
  for (const size_t size_class : {0, 3, 15}) {
    std::vector<void*> expected;
    for (const size_t length : {1, 2, 64, 100, 1}) {
      qel::Chain run;
      while (run.size() < length) {
        qel::Chain taken = sb::TakeBlocks(size_class, length - run.size());
        taken.ForEach([&run](void* block) { run.Push(block); });
      }
      std::vector<void*> blocks;
      run.ForEach([&blocks](void* block) { blocks.push_back(block); });
      expected.insert(expected.begin(), blocks.begin(), blocks.end());
      ASSERT_TRUE(sb::PutAside(stash, size_class, run)) << size_class;
    }
    struct Takes {
      size_t limit, until;
    };
    for (const Takes takes : {Takes{1, 50}, Takes{3, 30}, Takes{64, SIZE_MAX}}) {
      std::vector<void*> taken;
      while (taken.size() < takes.until) {
        const qel::Chain blocks = sb::TakeAside(stash, size_class, takes.limit);
        if (blocks.empty()) break;
        EXPECT_LE(blocks.size(), takes.limit);
        blocks.ForEach([&taken](void* block) { taken.push_back(block); });
      }
      EXPECT_EQ(taken, std::vector(expected.begin(), expected.begin() + taken.size()))
          << size_class << " " << takes.limit;
      expected.erase(expected.begin(), expected.begin() + taken.size());
    }
    EXPECT_TRUE(expected.empty()) << size_class;
  }
  sb::ReleaseStash(stash);
}

// A thread that runs short passes a stash by while its owner keeps using it, and takes its blocks
// once the owner has left them alone since.
TEST(SmallBlocks, TakeWhatAThreadSetAsideOnlyOnceItWaits) {
  namespace sb = qel::small_blocks;
  constexpr size_t kClass = 14;  // Used by nothing else here.
  sb::Stash& stash = sb::ClaimStash();
  qel::Chain blocks = sb::TakeBlocks(kClass, 10);
  const size_t count = blocks.size();
  ASSERT_TRUE(sb::PutAside(stash, kClass, blocks));
  EXPECT_TRUE(sb::TakeFromStashes(kClass, 100).empty());
  qel::Chain used = sb::TakeAside(stash, kClass, 1);
  ASSERT_TRUE(sb::PutAside(stash, kClass, used));
  EXPECT_TRUE(sb::TakeFromStashes(kClass, 100).empty());
  EXPECT_EQ(sb::TakeFromStashes(kClass, 100).size(), count);
  sb::ReleaseStash(stash);
}

// A thread that ran short has taken what a stash held, and not yet counted it, when the process
// forks. In the child the stash holds nothing, and takes as much as before.
TEST(SmallBlocks, CountWhatTheirStashesHoldInAChildForkedMidWay) {
  namespace sb = qel::small_blocks;
  constexpr size_t kClass = 15;  // Used by nothing else here.
  constexpr size_t kRun = 64;
  constexpr size_t kMore = (size_t{1} << 20) / sb::BlockSize(kClass) + kRun;  // Than a stash takes.
  const auto take = [] {
    std::vector<void*> blocks;
    while (blocks.size() < kMore) {
      const qel::Chain run = sb::TakeBlocks(kClass, kMore - blocks.size());
      run.ForEach([&blocks](void* block) { blocks.push_back(block); });
    }
    return blocks;
  };
  sb::Stash& stash = sb::ClaimStash();
  const auto fill = [&stash](const std::vector<void*>& blocks) {
    size_t set_aside = 0;
    for (; set_aside < blocks.size(); set_aside += kRun) {
      qel::Chain run;
      for (size_t i = set_aside; i < set_aside + kRun; ++i) run.Push(blocks[i]);
      if (!sb::PutAside(stash, kClass, run)) break;
    }
    return set_aside;
  };
  const std::vector<void*> before = take(), after = take();
  const size_t filled = fill(before);
  ASSERT_LT(filled, kMore);
  EXPECT_TRUE(sb::TakeFromStashes(kClass, kRun).empty());  // Passes the stash by while it is used.
  std::jthread thread;
  qel::test::HoldAt hold(qel::test::Moment::kTakingAStash);
  thread = std::jthread([] {
    qel::Chain taken = sb::TakeFromStashes(kClass, kRun);
    sb::ReturnBlocks(kClass, taken);
  });
  ASSERT_TRUE(hold.WaitUntilHeld());
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    _exit(fill(after) == filled ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  hold.Release();
  thread.join();
  sb::ReleaseStash(stash);
}

TEST(SmallBlocks, ServeAThreadThatCannotGetACache) {
  std::thread([] { Free(AllocateChunks(1)); }).join();
  std::thread([] {
    const std::vector<void*> blocks = TakeWhatIsKept();
    EXPECT_EQ(blocks.size(), kBlocksInChunk);
    const FailNth fault(Call::kAllocate, 1, FailNth::kFromThenOn);
    Free(blocks);
  }).join();
  EXPECT_EQ(TakeWhatIsKept().size(), kBlocksInChunk);
}

TEST(SmallBlocks, LogTheirFailures) {
  qel::test::RecordingLog log(kKernelApiModule);
  D_free_small(D_alloc_small(1), 1);  // From here on the thread has its cache.
  {
    const FailNth fault(Call::kAllocate, 1);
    EXPECT_EQ(D_alloc_str(kSize), nullptr);
  }
  EXPECT_EQ(D_alloc_str(SIZE_MAX), nullptr);
  EXPECT_THAT(log.TakeTexts(), testing::ElementsAre("Out of memory for block in alloc_small",
                                                    "Out of memory in alloc_str"));
}

TEST(LockRegistry, ReportsThatItCannotGrow) {
  CritSect lock(CritSect::kNotCollected);
  for (int n = 1;; ++n) {
    FailNth fault(Call::kAllocate, n);
    const QELERR result = kQelCollectCS(&lock);
    const bool failed = fault.Stop();
    ASSERT_EQ(result, failed ? MEM_NOTENOUGH_ERR : QEL_OK);
    if (!failed) break;
  }
}

TEST(Secret, OpensWithoutMemory) {
  void* holder = rm_create_safe_data_str("password");
  FailNth fault(Call::kAllocate, 1);
  const char* text = rm_open_safe_data_str(holder);
  EXPECT_TRUE(fault.Stop());
  EXPECT_STREQ(text, "password");
  rm_remove_safe_data(holder);
}

TEST(ProcessIds, AreRightInAForkedChild) {
  const auto are_right = [] {
    return qel::platform::CurrentProcessId() == static_cast<uint32_t>(getpid()) &&
           qel::platform::CurrentThreadId() == static_cast<uint32_t>(gettid());
  };
  EXPECT_TRUE(are_right());
  EXPECT_TRUE(SucceedsInAForkedChild(are_right));
}

}  // namespace
