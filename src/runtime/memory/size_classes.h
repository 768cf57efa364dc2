// The shared side of the small-block allocator. Each size class cuts chunks into equal blocks, and
// classes with the same size of chunk share a pool of spare ones.
#pragma once

#include <cstddef>

#include "runtime/memory/slist.h"

namespace qel::small_blocks {

inline constexpr size_t kGranule = 8;
inline constexpr size_t kClassCount = 16;
inline constexpr size_t kLargestBlock = kClassCount * kGranule;

// Counted from 0. Sizes that are not small, 0 among them, give kClassCount or more.
constexpr size_t ClassOf(size_t size) { return (size - 1) / kGranule; }

// From 1 to `limit` free blocks; none when there is no memory.
Chain TakeBlocks(size_t size_class, size_t limit);
void ReturnBlocks(size_t size_class, Chain& blocks);

// Allocation goes on during these two, but no two threads may compact one class at once.

// Turns the class's wholly free chunks into spare ones and sorts its other free blocks by address.
void CompactSmallBlockClass(size_t size_class);

enum class Trim { kToLimits, kAll };
// Gives spare chunks back to the heap.
void TrimSpareChunks(Trim trim);

}  // namespace qel::small_blocks
