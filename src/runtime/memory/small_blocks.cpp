// The front of the small-block allocator. Each thread keeps a few free blocks of every size at
// hand, and sets batches of them aside when it frees more, so that a burst of allocations comes
// back to the blocks it freed without touching the shared lists.
#include "runtime/memory/small_blocks.h"

#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/small_blocks.h>

#include <array>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/per_thread.h"
#include "platform/process.h"
#include "runtime/log_line.h"
#include "runtime/memory/bulk.h"
#include "runtime/memory/size_classes.h"
#include "runtime/memory/stash.h"

namespace qel::small_blocks {
namespace {

constexpr size_t kBatchSize = 32;
constexpr size_t kCacheLimit = 2 * kBatchSize;  // For each class: 68 KiB in all, at the worst.
// What a thread takes from the shared lists at once, as a run of neighbouring blocks where it can:
// half of this the first time, so that a thread that uses few blocks pins less, and all of it after
// that. Where the runs of two threads meet, the processor that walks up to the end of one fetches
// ahead into the other, whose thread writes there, and both slow down; so the runs are long, and
// four threads that hold 10,000 blocks each meet at a few places rather than at dozens.
constexpr size_t kRunBytes = 256 * 1024;

// On lines of its own, since it changes with every block.
struct alignas(64) ThreadCache {
  ThreadCache() : stash(ClaimStash()) {}
  ThreadCache(const ThreadCache&) = delete;
  // What it kept at hand and what it set aside go back together in order of their pages, for the
  // threads that come next: blocks at hand given back alone would split their pages, and two
  // threads would write to the lines where the parts meet. Where they are too few to be sorted, the
  // blocks freed last go first, so that they are the first to be taken again.
  ~ThreadCache() {
    for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
      Chain given_back = AtHandThenAside(size_class);
      if (!given_back.empty()) {
        ReturnInOrder(size_class, given_back, kRunBytes / BlockSize(size_class));
      }
    }
    ReleaseStash(stash);
  }

  Chain AtHandThenAside(size_t size_class) {
    Chain aside = TakeAllAside(stash, size_class);
    Chain at_hand = std::exchange(blocks[size_class], {});
    if (at_hand.empty()) return aside;
    void* last = at_hand.last();
    if (last == nullptr) at_hand.ForEach([&last](void* block) { last = block; });
    LinkOf(last) = aside.first();
    return {at_hand.first(), at_hand.size() + aside.size(), aside.empty() ? last : aside.last()};
  }

  // What it has set aside stays there.
  void Drain() {
    for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
      ReturnBlocks(size_class, blocks[size_class]);
    }
  }

  // How many blocks of the class to take from the shared lists next.
  size_t TakeSize(size_t size_class) {
    const size_t bytes = std::exchange(took_before[size_class], true) ? kRunBytes : kRunBytes / 2;
    return bytes / BlockSize(size_class);
  }

  std::array<Chain, kClassCount> blocks;  // At hand.
  std::array<bool, kClassCount> took_before = {};
  Stash& stash;
};

using ThisThreadsCache = platform::PerThread<ThreadCache>;

// A thread that cannot get a cache works on the shared lists, block by block.
ThreadCache* CacheIfPossible() {
  try {
    return &ThisThreadsCache::Get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

[[gnu::noinline]] void* RefillAndAllocate(size_t size_class) {
  ThreadCache* cache = CacheIfPossible();
  if (cache == nullptr) return TakeBlocks(size_class, 1).first();
  Chain blocks = TakeAside(cache->stash, size_class, kCacheLimit);
  if (blocks.empty()) {
    blocks = TakeBlocks(size_class, cache->TakeSize(size_class));
    if (blocks.empty()) return nullptr;
    if (blocks.size() > kBatchSize) {
      const Chain front = blocks.TakeFront(kBatchSize);
      if (!PutAside(cache->stash, size_class, blocks)) ReturnBlocks(size_class, blocks);
      blocks = front;
    }
  }
  void* block = blocks.Pop();
  cache->blocks[size_class] = blocks;
  return block;
}

// For a thread without a cache, or whose blocks of the class are none or too many.
[[gnu::noinline]] void MakeRoomAndFree(size_t size_class, void* block) {
  Chain blocks;
  blocks.Push(block);
  if (ThreadCache* cache = CacheIfPossible()) {
    // A cache keeps the new block and sets its old ones aside, or gives them up.
    std::swap(blocks, cache->blocks[size_class]);
    if (blocks.empty() || PutAside(cache->stash, size_class, blocks)) return;
  }
  ReturnBlocks(size_class, blocks);
}

// The byte before a text holds the size of its small block, or this.
constexpr uint8_t kOnTheHeap = 0;

}  // namespace

Chain TakeRun(size_t size) {
  const size_t size_class = ClassOf(size);
  return TakeFromRuns(size_class, ChunkLayout(size_class).block_count());
}

void ReturnRun(size_t size, Chain& blocks) { PutRun(ClassOf(size), blocks); }

void DrainThreadCache() {
  if (ThreadCache* cache = ThisThreadsCache::Find()) cache->Drain();
}

// What those threads kept at hand is lost to the child; what they set aside is collected by the
// next tidy-up, and their stashes serve the child's new threads.
void ForgetOtherThreadsInForkedChildren() {
  platform::InEveryForkedChild([] {
    ThreadCache* cache = ThisThreadsCache::Find();
    ForgetOtherThreads(cache != nullptr ? &cache->stash : nullptr);
  });
}

}  // namespace qel::small_blocks

using namespace qel::small_blocks;

void* D_alloc_small(size_t size) {
  const size_t size_class = ClassOf(size);
  if (size_class >= kClassCount) [[unlikely]]
    return size != 0 ? D_RmAlloc(size) : nullptr;
  ThreadCache* cache = ThisThreadsCache::Find();
  if (cache == nullptr || cache->blocks[size_class].empty()) [[unlikely]]
    return RefillAndAllocate(size_class);
  return cache->blocks[size_class].Pop();
}

void D_free_small(void* block, size_t size) {
  const size_t size_class = ClassOf(size);
  if (block == nullptr || size_class >= kClassCount) [[unlikely]] {
    if (size != 0) D_RmFree(block);
    return;
  }
  ThreadCache* cache = ThisThreadsCache::Find();
  // One comparison finds both a full chain and an empty one, whose last block is to be noted.
  if (cache == nullptr || cache->blocks[size_class].size() - 1 >= kCacheLimit - 1) [[unlikely]]
    return MakeRoomAndFree(size_class, block);
  cache->blocks[size_class].PushOnNonEmpty(block);
}

char* D_alloc_str(size_t size) {
  if (size == 0) return nullptr;
  const size_t block_size = size < SIZE_MAX ? size + 1 : SIZE_MAX;
  const bool small = block_size < kLargestBlock;
  auto* block = static_cast<char*>(small ? D_alloc_small(block_size) : D_RmAlloc(block_size));
  if (block == nullptr) {
    if (!small) qel::LogFatal(kMemoryModule, "Out of memory in alloc_str");
    return nullptr;
  }
  block[0] = static_cast<char>(small ? block_size : kOnTheHeap);
  return block + 1;
}

void free_str(char* text) {
  if (text == nullptr) return;
  char* block = text - 1;
  if (block[0] == kOnTheHeap) {
    D_RmFree(block);
  } else {
    D_free_small(block, static_cast<uint8_t>(block[0]));
  }
}

void FASTMEM_LOG(const char*, ...) {}
