/*
 * Tests how the arena places requests, clears memory it hands out again, serves oversized requests
 * and copies itself.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/arena.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

using rmm::SimpleMemoryManager;

TEST(Arena, PacksAlignedRequestsIntoZeroedBlocks) {
  SimpleMemoryManager arena(64);
  for (int round = 0; round < 2; ++round) {
    unsigned char* start = arena.getMemory(1);
    EXPECT_EQ(arena.getMemory(3), start + 2);
    EXPECT_EQ(arena.getMemory(5), start + 8);
    // This byte leaves 33 as the next free offset. The following 24 bytes, aligned to 8, run from
    // 40 to exactly 64, so the block is full and one more byte needs another block.
    EXPECT_EQ(arena.getMemory(1, 32), start + 32);
    EXPECT_EQ(arena.getMemory(24), start + 40);
    EXPECT_EQ(std::count(start, start + 64, 0), 64);
    std::fill_n(start, 64, 1);
    EXPECT_NE(arena.getMemory(1), start + 64);
    arena.freeAllMemory();
  }
}

TEST(Arena, GivesALargeRequestABlockOfItsOwn) {
  SimpleMemoryManager& arena = rmm::cjkSimpleMemoryManager;
  std::fill_n(arena.getMemory(100'000), 100'000, 1);
  EXPECT_EQ(*arena.getMemory(1), 0);
  EXPECT_THROW(arena.getMemory(SIZE_MAX), std::bad_alloc);
}

TEST(Arena, ACopyGoesOnInItsOwnMemory) {
  SimpleMemoryManager source(64);
  *source.getMemory(8) = 7;
  SimpleMemoryManager copy(source);
  source.freeAllMemory();
  EXPECT_EQ(copy.getMemory(8)[-8], 7);
}

}  // namespace
