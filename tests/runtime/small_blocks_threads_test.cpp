#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/fast_memory.h>
#include <qeldiag/runtime/slist.h>
#include <qeldiag/runtime/small_blocks.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "support/heap.h"

namespace {

using qel::test::HeapInUse;

// Blocks of one size, each filled with a byte that tells it from its neighbours.
class MarkedBlocks {
 public:
  MarkedBlocks(size_t size, size_t count) : size_(size) {
    for (size_t i = 0; i < count; ++i) {
      blocks_.push_back(static_cast<char*>(std::memset(D_alloc_small(size), Mark(i), size)));
    }
  }
  MarkedBlocks(const MarkedBlocks&) = delete;

  ~MarkedBlocks() {
    size_t damaged = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      damaged += blocks_[i][0] != Mark(i) || blocks_[i][size_ - 1] != Mark(i);
      D_free_small(blocks_[i], size_);
    }
    EXPECT_EQ(damaged, 0u) << "size " << size_;
  }

  bool AreAlignedTo(size_t alignment) const {
    return std::ranges::all_of(
        blocks_, [=](char* block) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; });
  }

 private:
  char Mark(size_t i) const { return static_cast<char>(i * 7 + size_); }

  size_t size_;
  std::vector<char*> blocks_;
};

TEST(SmallBlocks, AreAlignedAndApartOverSeveralChunks) {
  for (size_t size = 8; size <= 136; size += 8) {
    const MarkedBlocks full(size, 140'000 / size), partial(size - 7, 10);
    EXPECT_TRUE(full.AreAlignedTo(size % 16 == 0 ? 16 : 8)) << size;
  }
}

TEST(SmallBlocks, AreReusedWithinTheirClass) {
  EXPECT_EQ(D_alloc_small(0), nullptr);
  void* block = D_alloc_small(8);
  D_free_small(block, 0);
  D_free_small(nullptr, 8);
  D_free_small(block, 8);
  EXPECT_EQ(D_alloc_small(1), block);
}

TEST(SmallBlocks, TextsRememberWhereTheyCameFrom) {
  for (const auto& [size, size_byte] : {std::pair(1, 2), {126, 127}, {127, 0}, {5000, 0}}) {
    char* text = D_alloc_str(size);
    std::memset(text, 'x', size);
    EXPECT_EQ(text[-1], size_byte);
    free_str(text);
  }
  EXPECT_EQ(D_alloc_str(0), nullptr);
  EXPECT_EQ(D_alloc_str(SIZE_MAX), nullptr);
  free_str(nullptr);
}

TEST(SmallBlocks, SurviveTidyUpsOnOtherThreads) {
  std::atomic<int> working = 6;
  std::vector<std::jthread> threads;
  for (int i = working; i > 0; --i) {
    threads.emplace_back([&working, size = i % 2 != 0 ? 88 : 128] {
      for (int round = 0; round < 60; ++round) MarkedBlocks(size, 3000);
      --working;
    });
  }
  threads.emplace_back([&working] {
    while (working != 0) tidyup_fastmem();
  });
  while (working != 0) {
    InitFastMem();
    UnInitFastMem();
    QuitTidyUpMT();
  }
  threads.clear();
  EXPECT_TRUE(QuitTidyUpMT());
}

// Threads that held many blocks at once, freed them in any order and now wait leave their chunks to
// a tidy-up, although the few blocks that each keeps at hand lie in as many chunks.
TEST(SmallBlocks, LeaveTheirChunksToATidyUpWhenTheyWaitAfterFreeingInAnyOrder) {
  constexpr int kThreads = 200;
  constexpr size_t kSize = 32;
  constexpr size_t kBlocks = (size_t{1} << 20) / kSize;
  const size_t heap_before = HeapInUse();
  std::latch allocated(kThreads), freed(kThreads), done(1);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::vector<void*> blocks(kBlocks);
        for (void*& block : blocks) block = D_alloc_small(kSize);
        allocated.arrive_and_wait();
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(i));
        for (void* block : blocks) D_free_small(block, kSize);
      }
      freed.count_down();
      done.wait();
    });
  }
  freed.wait();
  tidyup_fastmem();
  const size_t held = HeapInUse() - heap_before;
  done.count_down();
  threads.clear();
  EXPECT_LT(held, size_t{16} << 20);
}

TEST(FastMemoryLife, CallsClientsInReverseAndSparesBlocksInUse) {
  std::vector<int> calls;
  const auto client = [&calls](int name) {
    return CFastMemCTDT::RegisterClientUnInitFunc([&calls, name] { calls.push_back(name); });
  };
  const MarkedBlocks early(24, 5000);
  {
    const CFastMemCTDT life("test");
    EXPECT_FALSE(InitFastMem());
    const uint32_t first = client(1);
    EXPECT_EQ(client(2), first + 1);
    client(3);
    CFastMemCTDT::RegisterClientUnInitFunc(nullptr);
    CFastMemCTDT::UnRegisterClientUnInitFunc(first + 1);
  }
  EXPECT_FALSE(UnInitFastMem());
  EXPECT_EQ(client(4), 0u);
  const MarkedBlocks late(24, 5000);
  CFastMemCTDT::Init();
  CFastMemCTDT::UnInit();
  EXPECT_THAT(calls, testing::ElementsAre(3, 1));
}

TEST(Slist, CountsItemsAndPushes) {
  constexpr uint64_t kPush = uint64_t{1} << 48;
  void* items[3] = {&items[1]};
  SlistHead head;
  k_initialize_slist(&head);
  EXPECT_EQ(k_interlocked_push_items_slist(&head, &items[2], 1, nullptr), nullptr);
  EXPECT_EQ(k_interlocked_push_items_slist(&head, &items[0], 2, &items[1]), &items[2]);
  EXPECT_EQ(head.word, 2 * kPush + 3);
  EXPECT_EQ(k_interlocked_pop_item_slist(&head), &items[0]);
  EXPECT_EQ(head.word, 2 * kPush + 2);
  EXPECT_EQ(QEL_SLIST_FIRST_ITEM(&head), &items[1]);
  EXPECT_EQ(k_interlocked_pop_all_slist(&head), &items[1]);
  EXPECT_EQ(items[1], &items[2]);
  EXPECT_EQ(head.word, 2 * kPush);
  EXPECT_EQ(k_interlocked_pop_item_slist(&head), nullptr);

  uint64_t value = 5;
  EXPECT_EQ(k_interlocked_inc(&value, -2), 5u);
  EXPECT_EQ(k_interlocked_max(&value, 2), 3u);
  EXPECT_EQ(k_interlocked_max(&value, 9), 9u);
  EXPECT_EQ(value, 9u);
}

}  // namespace
