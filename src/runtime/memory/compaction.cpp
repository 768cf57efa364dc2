#include "runtime/memory/compaction.h"

#include <qeldiag/runtime/allocation.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/fault_injection.h"
#include "runtime/memory/bulk.h"
#include "runtime/memory/out_of_memory.h"
#include "runtime/memory/size_classes.h"

namespace qel::small_blocks {
namespace {

// Which blocks of a class's chunks are free. Only the constructor allocates. A free block in none
// of the chunks stays as it is: in a forked child, the chunks that a tidy-up in the parent had
// taken off their list are on none, but their blocks may be.
class Census {
 public:
  Census(size_t size_class, const Chain& chunks, const Chain& free_blocks)
      : layout_(size_class),
        free_counts_(chunks.size()),
        is_free_(chunks.size() * layout_.block_count()) {
    chunks_.reserve(chunks.size());
    chunks.ForEach([this](void* chunk) { chunks_.push_back(chunk); });
    std::sort(chunks_.begin(), chunks_.end(), std::less());
    free_blocks.ForEach([this](void* block) { MarkFree(block); });
  }

  // Backwards, so that the chains come out in rising order of address.
  void Sort(Chain& unused_chunks, Chain& used_chunks, Chain& free_blocks) const {
    for (size_t chunk = chunks_.size(); chunk-- > 0;) {
      if (free_counts_[chunk] == layout_.block_count()) {
        unused_chunks.Push(chunks_[chunk]);
        continue;
      }
      used_chunks.Push(chunks_[chunk]);
      for (size_t block = layout_.block_count(); block-- > 0;) {
        if (is_free_[Bit(chunk, block)]) free_blocks.Push(layout_.Block(chunks_[chunk], block));
      }
    }
    strays_.ForEach([&free_blocks](void* block) { free_blocks.Push(block); });
  }

 private:
  size_t Bit(size_t chunk, size_t block) const { return chunk * layout_.block_count() + block; }

  void MarkFree(void* block) {
    const auto next_chunk = std::upper_bound(chunks_.begin(), chunks_.end(), block, std::less());
    if (next_chunk != chunks_.begin()) {
      const size_t chunk = next_chunk - chunks_.begin() - 1;
      const size_t index = layout_.IndexOf(chunks_[chunk], block);
      if (index < layout_.block_count()) {
        is_free_[Bit(chunk, index)] = true;
        ++free_counts_[chunk];
        return;
      }
    }
    strays_.Push(block);
  }

  ChunkLayout layout_;
  std::vector<void*> chunks_;
  std::vector<size_t> free_counts_;
  std::vector<bool> is_free_;
  Chain strays_;
};

size_t Surplus(const ChunkPool& pool) {
  size_t total = pool.spare.size();
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    if (&PoolOf(size_class) == &pool) total += ListsOf(size_class).chunks.size();
  }
  return total - std::min(total, pool.limit);
}

// The wait has an end because a taker may never finish: in a forked child that has not forgotten
// it, its thread is gone.
bool OutwaitTakers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    if (!Outwait(ListsOf(size_class).takers, deadline)) return false;
  }
  return true;
}

}  // namespace

void CompactSmallBlockClass(size_t size_class) {
  SmallBlockClass& lists = ListsOf(size_class);
  Chain free_blocks = lists.free_blocks.PopAll();
  TakeRunsAndWholeChunks(size_class, free_blocks);
  if (free_blocks.empty()) return;
  Chain chunks = lists.chunks.PopAll();
  platform::PauseForTest(platform::Moment::kSortingChunks);
  Chain unused_chunks;
  try {
    const Census census(size_class, chunks, free_blocks);
    chunks = free_blocks = {};
    census.Sort(unused_chunks, chunks, free_blocks);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
  }
  lists.chunks.Push(chunks);
  free_blocks.MoveTo(lists.free_blocks);
  PoolOf(size_class).spare.Push(unused_chunks);
}

void TrimSpareChunks(Trim trim) {
  for (ChunkPool& pool : ChunkPools()) {
    const size_t surplus = trim == Trim::kAll ? SIZE_MAX : Surplus(pool);
    Chain chunks = surplus != 0 ? pool.spare.PopUpTo(surplus) : Chain();
    if (!chunks.empty() && OutwaitTakers()) {
      chunks.ForEach(D_RmFree);
    } else {
      pool.spare.Push(chunks);
    }
  }
}

}  // namespace qel::small_blocks
