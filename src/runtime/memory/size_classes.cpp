#include "runtime/memory/size_classes.h"

#include <qeldiag/runtime/allocation.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "runtime/log_line.h"
#include "runtime/memory/out_of_memory.h"

namespace qel::small_blocks {

struct alignas(64) Stash {
  std::array<SharedStack, kClassCount> blocks;
  std::atomic<int> takers = 0;  // Its owner may be popping its blocks.
  std::atomic<bool> owned = true;
  Stash* next = nullptr;  // In the list of every stash, which only grows.
};

namespace {

// What a thread may set aside, over all sizes: room for a burst of 16,384 blocks of 64 bytes.
constexpr size_t kStashBytes = size_t{1} << 20;

// Stashes are never freed, so that a tidy-up can walk them without a lock while threads come and
// go.
constinit std::atomic<Stash*> g_stashes = nullptr;

struct ChunkPool {
  size_t chunk_size;
  size_t limit;  // Spare chunks are kept while they and those in use are no more than this.
  SharedStack spare;
};

constinit std::array<ChunkPool, 3> g_pools = {
    {{131'072, 13, {}}, {49'152, 37, {}}, {24'576, 21, {}}}};
constexpr std::array<uint8_t, kClassCount> kPoolOfClass = {0, 1, 2, 2, 2, 1, 1, 1,
                                                           1, 1, 0, 2, 2, 2, 2, 2};

struct alignas(64) SmallBlockClass {
  SharedStack free_blocks;
  SharedStack chunks;
  std::atomic<int> takers = 0;  // Threads that may be popping its blocks or a spare chunk.
};

constinit std::array<SmallBlockClass, kClassCount> g_classes;

ChunkPool& PoolOf(size_t size_class) { return g_pools[kPoolOfClass[size_class]]; }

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

  size_t IndexOf(void* chunk, void* block) const {
    return (static_cast<char*>(block) - static_cast<char*>(chunk) - start_) / stride_;
  }

 private:
  size_t stride_;
  size_t start_;
  size_t block_count_;
};

// Keeps the chunk's first `limit` blocks for the caller and offers the others to everybody.
Chain Carve(size_t size_class, void* chunk, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  const ChunkLayout layout(size_class);
  // The chunk goes first, so that compaction finds the chunk of every free block.
  Chain carved;
  carved.Push(chunk);
  carved.MoveTo(lists.chunks);
  const size_t last = layout.block_count() - 1;
  for (size_t i = 0; i < last; ++i) LinkOf(layout.Block(chunk, i)) = layout.Block(chunk, i + 1);
  Chain blocks(layout.Block(chunk, 0), last + 1, layout.Block(chunk, last));
  if (blocks.size() <= limit) return blocks;
  const Chain kept = blocks.TakeFront(limit);
  blocks.MoveTo(lists.free_blocks);
  return kept;
}

// Which blocks of a class's chunks are free. Only the constructor allocates.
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
  }

 private:
  size_t Bit(size_t chunk, size_t block) const { return chunk * layout_.block_count() + block; }

  void MarkFree(void* block) {
    const auto next_chunk = std::upper_bound(chunks_.begin(), chunks_.end(), block, std::less());
    const size_t chunk = next_chunk - chunks_.begin() - 1;
    is_free_[Bit(chunk, layout_.IndexOf(chunks_[chunk], block))] = true;
    ++free_counts_[chunk];
  }

  ChunkLayout layout_;
  std::vector<void*> chunks_;
  std::vector<size_t> free_counts_;
  std::vector<bool> is_free_;
};

size_t Surplus(const ChunkPool& pool) {
  size_t total = pool.spare.size();
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    if (&PoolOf(size_class) == &pool) total += g_classes[size_class].chunks.size();
  }
  return total - std::min(total, pool.limit);
}

// A pop that began before a chunk left the lists may still read a link inside it. Once each class
// and each stash has been seen without takers, no such pop is left. A taker counts itself and then
// reads the head, and the tidy-up takes the chunk off its list and then reads the counts, all four
// sequentially consistent: either the tidy-up sees the count, or the taker sees the chunk gone. A
// taker's release of its count orders its reads of links before the chunk is freed. The wait has an
// end because a taker may never finish: in a forked child, its thread is gone.
bool OutwaitTakers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  const auto outwait = [&deadline](const std::atomic<int>& takers) {
    while (takers.load(std::memory_order_seq_cst) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };
  for (const SmallBlockClass& lists : g_classes) {
    if (!outwait(lists.takers)) return false;
  }
  for (const Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    if (!outwait(stash->takers)) return false;
  }
  return true;
}

void EmptyStash(Stash& stash) {
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    if (stash.blocks[size_class].empty()) continue;
    Chain blocks = stash.blocks[size_class].PopAll();
    ReturnBlocks(size_class, blocks);
  }
}

}  // namespace

Chain TakeBlocks(size_t size_class, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  ChunkPool& pool = PoolOf(size_class);
  lists.takers.fetch_add(1, std::memory_order_seq_cst);
  const Chain blocks = lists.free_blocks.PopUpTo(limit);
  void* chunk = blocks.empty() ? pool.spare.PopUpTo(1).first() : nullptr;
  lists.takers.fetch_sub(1, std::memory_order_release);
  if (!blocks.empty()) return blocks;

  if (chunk == nullptr) chunk = D_RmAlloc(pool.chunk_size);
  if (chunk != nullptr) return Carve(size_class, chunk, limit);
  LogFatal(kMemoryModule, "Out of memory for block in alloc_small");
  return {};
}

void ReturnBlocks(size_t size_class, Chain& blocks) {
  blocks.MoveTo(g_classes[size_class].free_blocks);
}

Stash& ClaimStash() {
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    if (!stash->owned.load(std::memory_order_relaxed) && !stash->owned.exchange(true)) {
      return *stash;
    }
  }
  auto* stash = new Stash;
  stash->next = g_stashes.load();
  while (!g_stashes.compare_exchange_weak(stash->next, stash)) {
  }
  return *stash;
}

void ReleaseStash(Stash& stash) {
  EmptyStash(stash);
  stash.owned = false;
}

bool PutAside(Stash& stash, size_t size_class, Chain& blocks) {
  size_t bytes = blocks.size() * BlockSize(size_class);
  for (size_t other = 0; other < kClassCount; ++other) {
    bytes += stash.blocks[other].size() * BlockSize(other);
  }
  if (bytes > kStashBytes) return false;
  blocks.MoveTo(stash.blocks[size_class]);
  return true;
}

Chain TakeAside(Stash& stash, size_t size_class, size_t limit) {
  if (stash.blocks[size_class].empty()) return {};
  stash.takers.fetch_add(1, std::memory_order_seq_cst);
  const Chain blocks = stash.blocks[size_class].PopUpTo(limit);
  stash.takers.fetch_sub(1, std::memory_order_release);
  return blocks;
}

void CollectStashes() {
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) EmptyStash(*stash);
}

void ForgetOtherThreads(const Stash* kept) {
  for (SmallBlockClass& lists : g_classes) lists.takers.store(0, std::memory_order_relaxed);
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    stash->takers.store(0, std::memory_order_relaxed);
    stash->owned.store(stash == kept, std::memory_order_relaxed);
  }
}

void CompactSmallBlockClass(size_t size_class) {
  SmallBlockClass& lists = g_classes[size_class];
  Chain free_blocks = lists.free_blocks.PopAll();
  if (free_blocks.empty()) return;
  Chain chunks = lists.chunks.PopAll();
  Chain unused_chunks;
  try {
    const Census census(size_class, chunks, free_blocks);
    chunks = free_blocks = {};
    census.Sort(unused_chunks, chunks, free_blocks);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
  }
  chunks.MoveTo(lists.chunks);
  free_blocks.MoveTo(lists.free_blocks);
  unused_chunks.MoveTo(PoolOf(size_class).spare);
}

void TrimSpareChunks(Trim trim) {
  for (ChunkPool& pool : g_pools) {
    const size_t surplus = trim == Trim::kAll ? SIZE_MAX : Surplus(pool);
    Chain chunks = surplus != 0 ? pool.spare.PopUpTo(surplus) : Chain();
    if (!chunks.empty() && OutwaitTakers()) {
      chunks.ForEach(D_RmFree);
    } else {
      chunks.MoveTo(pool.spare);
    }
  }
}

}  // namespace qel::small_blocks
