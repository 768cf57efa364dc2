// Bursts of small blocks that pass between threads while tidy-ups run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/runtime/small_blocks.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "runtime/memory/bulk.h"
#include "runtime/memory/size_classes.h"
#include "runtime/memory/small_blocks.h"
#include "support/faults.h"
#include "support/heap.h"

namespace {

namespace sb = qel::small_blocks;

using qel::test::HeapInUse;

// Gives every chunk that holds no block in use back to the heap.
void ReleaseAllChunks() {
  QuitTidyUpMT();
  InitFastMem();
  UnInitFastMem();
}

// Blocks of one size, each filled with a pattern of its own.
struct Burst {
  size_t size;
  uint64_t tag;
  std::vector<unsigned char*> blocks;
};

unsigned char Pattern(uint64_t tag, size_t i) { return static_cast<unsigned char>(tag * 31 + i); }

Burst Allocate(size_t size, size_t count, uint64_t tag) {
  Burst burst{size, tag, {}};
  burst.blocks.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto* block = static_cast<unsigned char*>(D_alloc_small(size));
    std::memset(block, Pattern(tag, i), size);
    burst.blocks.push_back(block);
  }
  return burst;
}

// Checks the blocks, then frees them.
void Free(Burst& burst) {
  const size_t alignment = burst.size % 16 == 0 ? 16 : 8;
  size_t misaligned = 0, damaged = 0;
  for (size_t i = 0; i < burst.blocks.size(); ++i) {
    const unsigned char* block = burst.blocks[i];
    misaligned += reinterpret_cast<uintptr_t>(block) % alignment != 0;
    damaged +=
        std::any_of(block, block + burst.size,
                    [expected = Pattern(burst.tag, i)](unsigned char c) { return c != expected; });
  }
  EXPECT_EQ(misaligned, 0u) << burst.size;
  EXPECT_EQ(damaged, 0u) << burst.size;
  std::vector<unsigned char*> sorted = burst.blocks;
  std::ranges::sort(sorted);
  const auto overlapping = std::ranges::adjacent_find(
      sorted,
      [&burst](unsigned char* a, unsigned char* b) { return b - a < ptrdiff_t(burst.size); });
  EXPECT_EQ(overlapping, sorted.end()) << burst.size;
  for (unsigned char* block : burst.blocks) D_free_small(block, burst.size);
  burst.blocks.clear();
}

// Bursts from one thread to the next, at most two of them on the way.
class Hand {
 public:
  void Give(Burst burst) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return bursts_.size() < 2; });
    bursts_.push_back(std::move(burst));
    changed_.notify_all();
  }

  // An empty burst once the giver is done.
  Burst Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !bursts_.empty() || done_; });
    if (bursts_.empty()) return {};
    Burst burst = std::move(bursts_.front());
    bursts_.pop_front();
    changed_.notify_all();
    return burst;
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Burst> bursts_;
  bool done_ = false;
};

// Three pairs of threads: one allocates bursts of each size, the other frees them.
void PassBursts(size_t burst_size, int rounds) {
  constexpr size_t kSizes[] = {8, 40, 128};
  constexpr int kPairs = 3;
  std::atomic<int> working = kPairs;
  std::vector<Hand> hands(kPairs);
  std::vector<std::jthread> threads;
  for (int pair = 0; pair < kPairs; ++pair) {
    threads.emplace_back([&hand = hands[pair], &working, burst_size, rounds, pair, &kSizes] {
      for (int round = 0; round < rounds; ++round) {
        for (const size_t size : kSizes) {
          hand.Give(Allocate(size, burst_size, (pair * rounds + round) * 8 + size));
        }
      }
      hand.Close();
      --working;
    });
    threads.emplace_back([&hand = hands[pair]] {
      for (Burst burst = hand.Take(); !burst.blocks.empty(); burst = hand.Take()) Free(burst);
    });
  }
  threads.emplace_back([&working] {
    while (working != 0) tidyup_fastmem();
  });
}

// Most bursts outgrow what a thread keeps for itself, and each is freed by another thread than the
// one that allocated it. In the end every chunk goes back to the heap, so no block was left behind
// by a thread that ended: each thread held blocks of three chunks, of at least 176 KiB together.
// The first run lets the library make what it keeps for good.
TEST(SmallBlocks, SurviveBurstsAcrossThreadsDuringTidyUps) {
  PassBursts(24'000, 3);
  ReleaseAllChunks();
  const size_t heap_before = HeapInUse();
  PassBursts(24'000, 3);
  ReleaseAllChunks();
  EXPECT_LT(HeapInUse(), heap_before + 64 * 1024);
}

// Blocks that one thread holds, each filled with a pattern of its own, checked before they go.
struct Held {
  size_t size;
  uint64_t tag;
  std::vector<unsigned char*> blocks;

  void Fill() {
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i], Pattern(tag, i), size);
  }
  size_t Damaged() const {
    size_t damaged = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      damaged +=
          std::any_of(blocks[i], blocks[i] + size,
                      [expected = Pattern(tag, i)](unsigned char c) { return c != expected; });
    }
    return damaged;
  }
};

// Threads take whole chunks and runs of one class, as the tree of XML does, while others take and
// free its blocks one by one and tidy-ups compact it: runs split where a taker needs fewer blocks,
// whole chunks go back whole or as runs, and no block is ever held twice. In the end every chunk
// goes back to the heap, so compaction found every block of the runs and whole chunks.
TEST(SmallBlocks, HandOutRunsAndWholeChunksAcrossThreadsDuringTidyUps) {
  constexpr size_t kSize = 48;
  constexpr size_t kClass = sb::ClassOf(kSize);
  constexpr int kThreads = 3;
  constexpr int kRounds = 300;
  const auto hand_out = [](int thread) {
    size_t damaged = 0;
    for (int round = 0; round < kRounds; ++round) {
      Held held{kSize, uint64_t(thread) * kRounds + round, {}};
      const sb::WholeChunk chunk =
          round % 3 == 0 ? sb::TakeWholeChunk(kClass, true) : sb::WholeChunk();
      if (chunk.first != nullptr) {
        for (size_t i = 0; i < chunk.count; ++i) {
          held.blocks.push_back(static_cast<unsigned char*>(chunk.first) + i * kSize);
        }
      } else {
        qel::Chain run = sb::TakeRunOnly(kClass);
        run.ForEach(
            [&held](void* block) { held.blocks.push_back(static_cast<unsigned char*>(block)); });
      }
      held.Fill();
      std::this_thread::yield();
      damaged += held.Damaged();
      if (chunk.first != nullptr && round % 2 == 0) {
        sb::PutWholeChunk(kClass, chunk.first);
        continue;
      }
      // Back as two runs, and a block freed alone.
      qel::Chain front, back;
      for (size_t i = 0; i < held.blocks.size(); ++i) {
        if (i == 0) continue;
        (i % 2 == 0 ? front : back).Push(held.blocks[i]);
      }
      if (!held.blocks.empty()) D_free_small(held.blocks[0], kSize);
      sb::PutRun(kClass, front);
      sb::PutRun(kClass, back);
    }
    return damaged;
  };
  const auto run_all = [&hand_out] {
    std::atomic<int> working = kThreads;
    std::atomic<size_t> damaged = 0;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        damaged += hand_out(thread);
        --working;
      });
    }
    threads.emplace_back([&working] {
      while (working != 0) {
        Burst burst = Allocate(kSize, 5'000, 7);
        Free(burst);
      }
    });
    threads.emplace_back([&working] {
      while (working != 0) tidyup_fastmem();
    });
    threads.clear();
    EXPECT_EQ(damaged, 0u);
  };
  run_all();
  ReleaseAllChunks();
  const size_t heap_before = HeapInUse();
  run_all();
  ReleaseAllChunks();
  EXPECT_LT(HeapInUse(), heap_before + 64 * 1024);
}

// Groups of threads, each starting as the last one ended, as a benchmark's harness runs them: every
// thread allocates the same number of blocks and frees them again a few times, and ends holding
// them. What one group gives back feeds the next, and yet each thread's blocks stay on little more
// than the pages that they fill, however many groups came before; the heap does not grow from group
// to group, and a tidy-up gives all of it back. Before, each group's blocks lay on more pages than
// the last one's, about three times as many after fifteen groups.
//
// The pages of a thread also lie in a few long stretches of neighbours, since where the blocks of
// two threads meet, each thread's processor fetches ahead into the other's memory. Before, a thread
// took its blocks in runs of 8 pages, and a thread that ended gave back the ones that it held at
// hand apart from the others, which split their pages: a thread's blocks lay in 24 to 38
// stretches. Now those of a typical group lie in 6 to 12, with the machine idle or busy, and the
// odd group's in up to 21.
TEST(SmallBlocks, KeepEachThreadsBlocksOnFewPagesFromGroupToGroup) {
  constexpr size_t kPage = 4096;
  constexpr int kThreads = 4;
  constexpr size_t kGroups = 16;
  struct Case {
    size_t size;
    size_t count;
  };
  struct Spread {
    size_t pages = 0;      // The most that a thread's blocks lie on.
    size_t stretches = 0;  // The most stretches of neighbouring pages that they lie in.
  };
  for (const Case test : {Case{32, 10'000}, Case{128, 3'000}}) {
    const auto spread_of_a_group = [&test] {
      std::vector<std::set<uintptr_t>> pages(kThreads);
      std::vector<std::jthread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&test, &touched = pages[thread]] {
          std::vector<void*> blocks(test.count);
          for (int round = 0; round < 3; ++round) {
            for (void*& block : blocks) block = D_alloc_small(test.size);
            if (round == 0) {
              for (void* block : blocks) touched.insert(reinterpret_cast<uintptr_t>(block) / kPage);
            }
            for (void* block : blocks) D_free_small(block, test.size);
          }
        });
      }
      threads.clear();
      Spread spread;
      for (const std::set<uintptr_t>& touched : pages) {
        spread.pages = std::max(spread.pages, touched.size());
        const auto starts = std::ranges::count_if(
            touched, [&touched](uintptr_t page) { return !touched.contains(page - 1); });
        spread.stretches = std::max(spread.stretches, static_cast<size_t>(starts));
      }
      return spread;
    };
    const size_t filled = test.count * test.size / kPage;
    spread_of_a_group();
    ReleaseAllChunks();
    const size_t heap_before = HeapInUse();
    std::vector<Spread> groups = {spread_of_a_group()};
    const size_t heap_after_one = HeapInUse();
    while (groups.size() < kGroups) groups.push_back(spread_of_a_group());
    size_t most_pages = 0;
    std::vector<size_t> stretches;
    for (const Spread& group : groups) {
      most_pages = std::max(most_pages, group.pages);
      stretches.push_back(group.stretches);
    }
    EXPECT_LT(most_pages, filled + filled / 2) << test.size;
    // Where the threads of a group meet at the shared lists is the scheduler's doing, and now and
    // then a group's threads take their chunks in turns, so the typical group shows the layout.
    // The thread sanitizer slows each step several times over and so moves those meetings: there
    // the typical group lies in up to 16 stretches and the odd one in 21, and the bound would
    // tell the old layout from the new by too little to hold.
#ifndef __SANITIZE_THREAD__
    std::ranges::sort(stretches);
    EXPECT_LE(stretches[kGroups / 2], 15u)
        << test.size << ": " << testing::PrintToString(stretches);
#endif
    EXPECT_LT(HeapInUse(), heap_after_one + 1024 * 1024) << test.size;
    ReleaseAllChunks();
    EXPECT_LT(HeapInUse(), heap_before + 64 * 1024) << test.size;
  }
}

// A tree of XML that takes a run of spare nodes takes no more than one chunk would give it, even
// where a thread that ended gave back half a mebibyte of blocks of that size as a few long runs.
// Before, it took a run of 4,096 nodes and kept all of it while it lived.
TEST(SmallBlocks, HandATreeNoMoreThanAChunkOfSpareNodes) {
  constexpr size_t kSize = 64;
  constexpr size_t kBytes = 512 * 1024;
  ReleaseAllChunks();
  std::thread([] {
    std::vector<void*> blocks(kBytes / kSize);
    for (void*& block : blocks) block = D_alloc_small(kSize);
    for (void* block : blocks) D_free_small(block, kSize);
  }).join();
  const size_t most = sb::ChunkLayout(sb::ClassOf(kSize)).block_count();
  std::vector<qel::Chain> runs;
  size_t taken = 0;
  for (qel::Chain run = sb::TakeRun(kSize); !run.empty(); run = sb::TakeRun(kSize)) {
    EXPECT_LE(run.size(), most);
    taken += run.size();
    runs.push_back(run);
  }
  EXPECT_GE(taken, kBytes / kSize);
  for (qel::Chain& run : runs) sb::ReturnRun(kSize, run);
  ReleaseAllChunks();
}

// Threads that took turns using 2 MiB of blocks each and now wait pin little: what they keep at
// hand, and at most the 16 MiB that all stashes may hold together, where each could hold 1 MiB. A
// busy thread then takes what they set aside before it asks the heap for more.
TEST(SmallBlocks, LeaveLittleWithThreadsThatWait) {
  constexpr int kThreads = 100;
  constexpr size_t kMiB = 1 << 20;
  constexpr size_t kSize = 32;
  const auto use = [](size_t bytes) {
    std::vector<void*> blocks(bytes / kSize);
    for (void*& block : blocks) block = D_alloc_small(kSize);
    for (void* block : blocks) D_free_small(block, kSize);
  };
  const size_t heap_before = HeapInUse();
  std::mutex mutex;
  std::condition_variable used_more, ended;
  int used = 0;
  bool done = false;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      use(2 * kMiB);
      std::unique_lock lock(mutex);
      ++used;
      used_more.notify_one();
      ended.wait(lock, [&] { return done; });
    });
    std::unique_lock lock(mutex);
    used_more.wait(lock, [&] { return used == i + 1; });
  }
  const size_t held_by_waiting = HeapInUse() - heap_before;
  std::thread([&use] { use(64 * kMiB); }).join();
  const size_t held_after_busy = HeapInUse() - heap_before;
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  threads.clear();
  EXPECT_LT(held_by_waiting, 24 * kMiB);
  EXPECT_LT(held_after_busy, 72 * kMiB);
}

// A thread that takes the first free block is held after it has read that block's link, while
// others take the first two blocks, keep the second and push until the head of the list looks as
// it did. The held thread must then read the list again rather than make the kept block its head.
TEST(SmallBlocks, GiveNoBlockToTwoOwnersAfterAHeldTake) {
  constexpr size_t kClass = 13;  // Used by nothing else here.
  qel::Chain blocks = sb::TakeBlocks(kClass, 3);
  ASSERT_EQ(blocks.size(), 3u);
  void* const spare = blocks.Pop();
  sb::ReturnBlocks(kClass, blocks);

  std::vector<void*> handed_out;
  {
    qel::test::HoldAt hold(qel::test::Moment::kBeforeTakingBlocks);
    std::jthread held([&handed_out] { handed_out.push_back(sb::TakeBlocks(kClass, 1).first()); });
    ASSERT_TRUE(hold.WaitUntilHeld());
    qel::Chain first_two = sb::TakeBlocks(kClass, 2);
    ASSERT_EQ(first_two.size(), 2u);
    void* const first = first_two.Pop();
    void* const kept = first_two.Pop();
    for (void* block : {spare, first}) {
      qel::Chain one;
      one.Push(block);
      sb::ReturnBlocks(kClass, one);
    }
    for (int push = 2; push < 65'536; ++push) {
      qel::Chain one = sb::TakeBlocks(kClass, 1);
      sb::ReturnBlocks(kClass, one);
    }
    hold.Release();
    held.join();
    qel::Chain after = sb::TakeBlocks(kClass, 1);
    handed_out.push_back(after.first());
    EXPECT_THAT(handed_out, testing::Not(testing::Contains(kept)));
  }
}

// The same for runs: a thread that takes the first run is held after it has read the run's marks,
// while another takes that run, keeps its back half and gives the front back as a run, which then
// starts with the same block. The held thread must take the shorter run that is there now.
TEST(SmallBlocks, GiveNoBlockOfARunToTwoOwnersAfterAHeldTake) {
  constexpr size_t kClass = 12;  // Used by nothing else here.
  qel::Chain blocks = sb::TakeBlocks(kClass, 4);
  ASSERT_EQ(blocks.size(), 4u);
  sb::PutRun(kClass, blocks);

  qel::Chain taken_by_held;
  qel::test::HoldAt hold(qel::test::Moment::kBeforeTakingBlocks);
  std::jthread held([&taken_by_held] { taken_by_held = sb::TakeRunOnly(kClass); });
  ASSERT_TRUE(hold.WaitUntilHeld());
  qel::Chain run = sb::TakeRunOnly(kClass);
  ASSERT_EQ(run.size(), 4u);
  qel::Chain front = run.TakeFront(2);
  void* const first = front.first();
  sb::PutRun(kClass, front);
  hold.Release();
  held.join();
  ASSERT_EQ(taken_by_held.first(), first);
  std::vector<void*> kept, overlap;
  run.ForEach([&kept](void* block) { kept.push_back(block); });
  taken_by_held.ForEach([&](void* block) {
    if (std::ranges::find(kept, block) != kept.end()) overlap.push_back(block);
  });
  EXPECT_EQ(taken_by_held.size(), 2u);
  EXPECT_THAT(overlap, testing::IsEmpty());
  sb::ReturnBlocks(kClass, run);
  sb::ReturnBlocks(kClass, taken_by_held);
}

}  // namespace
