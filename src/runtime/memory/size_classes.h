// The shared side of the small-block allocator. Each size class cuts chunks into equal blocks, and
// classes with the same size of chunk share a pool of spare ones.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "runtime/memory/slist.h"

namespace qel::small_blocks {

inline constexpr size_t kGranule = 8;
inline constexpr size_t kClassCount = 16;
inline constexpr size_t kLargestBlock = kClassCount * kGranule;

// Counted from 0. Sizes that are not small, 0 among them, give kClassCount or more.
constexpr size_t ClassOf(size_t size) { return (size - 1) / kGranule; }
constexpr size_t BlockSize(size_t size_class) { return (size_class + 1) * kGranule; }
// The page that a block starts on.
inline uintptr_t PageOf(const void* block) { return reinterpret_cast<uintptr_t>(block) >> 12; }
// Whether the class's blocks can be kept in runs; see slist.h.
constexpr bool HasRoomForMarks(size_t size_class) {
  return BlockSize(size_class) >= kSmallestRunBlock;
}

struct ChunkPool {
  size_t chunk_size;
  size_t limit;  // Spare chunks are kept while they and those in use are no more than this.
  CountedStack spare;
};

struct alignas(64) SmallBlockClass {
  SharedStack free_blocks;
  SharedStack runs;             // Runs alone; see bulk.h.
  SharedStack whole_chunks;     // Each by its first block, its others unlinked; see bulk.h.
  CountedStack chunks;          // Every chunk that the class has carved and not given up.
  std::atomic<int> takers = 0;  // Threads that may be popping its blocks or a spare chunk.
};

std::array<ChunkPool, 3>& ChunkPools();
ChunkPool& PoolOf(size_t size_class);
SmallBlockClass& ListsOf(size_t size_class);

// Where a class's blocks lie in a chunk: behind the chunk's link, as aligned as their size allows.
// The heap aligns the chunk itself to 16 bytes.
class ChunkLayout {
 public:
  explicit ChunkLayout(size_t size_class)
      : stride_(BlockSize(size_class)),
        start_(stride_ % 16 == 0 ? 16 : sizeof(void*)),
        block_count_((PoolOf(size_class).chunk_size - start_) / stride_) {}

  size_t block_count() const { return block_count_; }

  void* Block(void* chunk, size_t index) const {
    return static_cast<char*>(chunk) + start_ + index * stride_;
  }

  void* ChunkOf(void* first_block) const { return static_cast<char*>(first_block) - start_; }

  size_t IndexOf(void* chunk, void* block) const {
    return (static_cast<char*>(block) - static_cast<char*>(chunk) - start_) / stride_;
  }

 private:
  size_t stride_;
  size_t start_;
  size_t block_count_;
};

// From 1 to `limit` free blocks, in runs of neighbours where it can; none when there is no memory.
// Shared free blocks go first, then a run, then what threads that wait have set aside, then a whole
// chunk, and only then a spare or new one.
Chain TakeBlocks(size_t size_class, size_t limit);
void ReturnBlocks(size_t size_class, Chain& blocks);
// Gives back the many blocks of a thread that ends in order of their pages, as runs of up to
// `run_length` that end between pages where the blocks have room for a run's marks, so that the
// threads that take them next find their blocks on few pages, and no page of them goes to two
// threads. Without memory to sort them they go back as they are.
void ReturnInOrder(size_t size_class, Chain& blocks, size_t run_length);
// Keeps up to `limit` of many blocks that lie in no order, such as a stash's, for the caller: all
// of them go back in order of their pages first, and the caller takes its share from there, or none
// if others were quicker.
Chain KeepFrontInOrder(size_t size_class, Chain& blocks, size_t limit);

// A spare chunk of the class's pool, else a new one from the heap, or null without memory. It joins
// the class's chunks before any of its blocks is free, so that compaction finds the chunk of every
// free block.
void* NewChunk(size_t size_class);

// Whether the count of takers came to 0 before the deadline. A taker counts itself before it reads
// a head, and the tidy-up takes a chunk off its list before it reads the counts, all of it
// sequentially consistent: either the tidy-up sees the count, or the taker sees the chunk gone. A
// taker's release of its count orders its reads of links before the chunk is freed.
inline bool Outwait(const std::atomic<int>& takers,
                    std::chrono::steady_clock::time_point deadline) {
  while (takers.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qel::small_blocks
