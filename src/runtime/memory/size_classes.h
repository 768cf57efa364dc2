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
constexpr size_t BlockSize(size_t size_class) { return (size_class + 1) * kGranule; }

// From 1 to `limit` free blocks, in runs of neighbours where it can; none when there is no memory.
Chain TakeBlocks(size_t size_class, size_t limit);
void ReturnBlocks(size_t size_class, Chain& blocks);

// A run is a chain given back whole, to be taken whole again without a walk through its blocks,
// for a caller that hands out many at once. Classes of blocks of 32 bytes or more only; the others
// take such blocks in their turn.
inline constexpr size_t kSmallestRunBlock = 4 * sizeof(void*);
// Some run, or none.
Chain TakeRunOnly(size_t size_class);
void PutRun(size_t size_class, Chain& blocks);

// A chunk for a caller that hands out its blocks itself, in order and without links; its blocks
// lie BlockSize apart from the first. One that was given back whole, else with `fresh` a spare or
// new one; none without memory. PutWholeChunk gives one back whose every block is free again; it
// waits there for the next taker, or a compaction.
struct WholeChunk {
  void* first = nullptr;
  size_t count = 0;
};
WholeChunk TakeWholeChunk(size_t size_class, bool fresh);
void PutWholeChunk(size_t size_class, void* first);

// Free blocks that one thread sets aside for itself, so that a burst larger than its cache comes
// back to it without meeting other threads at the shared lists. Only the owner puts blocks there
// and takes them back, but a tidy-up may take them all at any moment. A stash outlives its thread
// and serves the next one.
struct Stash;

// Throws std::bad_alloc.
Stash& ClaimStash();
// Gives its blocks back to their classes first.
void ReleaseStash(Stash& stash);

// False, leaving the blocks to the caller, when the stash already holds its share of memory.
bool PutAside(Stash& stash, size_t size_class, Chain& blocks);
// Up to `limit` blocks, or none.
Chain TakeAside(Stash& stash, size_t size_class, size_t limit);

// Gives what every thread has set aside back to the classes.
void CollectStashes();

// Allocation goes on during these two, but no two threads may compact one class at once.

// Turns the class's wholly free chunks into spare ones and sorts its other free blocks by address.
void CompactSmallBlockClass(size_t size_class);

enum class Trim { kToLimits, kAll };
// Gives spare chunks back to the heap.
void TrimSpareChunks(Trim trim);

}  // namespace qel::small_blocks
