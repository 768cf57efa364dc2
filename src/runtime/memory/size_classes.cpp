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
  std::array<SlistHead, kClassCount> blocks = {};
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
  SlistHead spare = {};
};

constinit std::array<ChunkPool, 3> g_pools = {{{131'072, 13}, {49'152, 37}, {24'576, 21}}};
constexpr std::array<uint8_t, kClassCount> kPoolOfClass = {0, 1, 2, 2, 2, 1, 1, 1,
                                                           1, 1, 0, 2, 2, 2, 2, 2};

struct alignas(64) SmallBlockClass {
  SlistHead free_blocks = {};
  SlistHead runs = {};
  SlistHead whole_chunks = {};  // Each by its first block.
  SlistHead chunks = {};
  std::atomic<int> takers = 0;  // Threads that may be popping its blocks or a spare chunk.
};

constinit std::array<SmallBlockClass, kClassCount> g_classes;

ChunkPool& PoolOf(size_t size_class) { return g_pools[kPoolOfClass[size_class]]; }

// The first block of a run, behind the link that stacks it with the other runs.
struct RunStart {
  void* stack_link;
  void* second;
  size_t size;
  void* last;
};

void PushRun(SmallBlockClass& lists, Chain& blocks) {
  if (blocks.empty()) return;
  void* last = blocks.last();
  if (last == nullptr) blocks.ForEach([&last](void* block) { last = block; });
  auto* const start = static_cast<RunStart*>(blocks.first());
  start->second = LinkOf(start);
  start->size = blocks.size();
  start->last = last;
  k_interlocked_push_items_slist(&lists.runs, start, 1, nullptr);
  blocks = {};
}

// Under a count of takers.
Chain PopRun(SmallBlockClass& lists) {
  auto* const start = static_cast<RunStart*>(k_interlocked_pop_item_slist(&lists.runs));
  if (start == nullptr) return {};
  LinkOf(start) = start->second;
  return {start, start->size, start->last};
}

// For a census: every block of the runs, as free blocks.
void AddRuns(Chain runs, Chain& free_blocks) {
  runs.ForEach([&free_blocks](void* start) {
    auto* const run = static_cast<RunStart*>(start);
    Chain blocks(run, run->size, run->last);
    LinkOf(run) = run->second;
    while (!blocks.empty()) free_blocks.Push(blocks.Pop());
  });
}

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

// The chunk goes first, so that compaction finds the chunk of every free block.
void Register(size_t size_class, void* chunk) {
  k_interlocked_push_items_slist(&g_classes[size_class].chunks, chunk, 1, nullptr);
}

// Keeps the chunk's first `limit` blocks for the caller and offers the others to everybody.
Chain Carve(size_t size_class, void* chunk, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  const ChunkLayout layout(size_class);
  const size_t last = layout.block_count() - 1;
  for (size_t i = 0; i < last; ++i) LinkOf(layout.Block(chunk, i)) = layout.Block(chunk, i + 1);
  Chain blocks(layout.Block(chunk, 0), last + 1, layout.Block(chunk, last));
  if (blocks.size() <= limit) return blocks;
  const Chain kept = blocks.TakeFront(limit);
  blocks.MoveTo(lists.free_blocks);
  return kept;
}

// For a census: every block of the chunks that were given back whole, as free blocks.
void AddWholeChunks(size_t size_class, Chain firsts, Chain& free_blocks) {
  const ChunkLayout layout(size_class);
  firsts.ForEach([&](void* first) {
    for (size_t i = 0; i < layout.block_count(); ++i) {
      free_blocks.Push(static_cast<char*>(first) + i * BlockSize(size_class));
    }
  });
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
  size_t total = CountSlistItems(pool.spare);
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    if (&PoolOf(size_class) == &pool) total += CountSlistItems(g_classes[size_class].chunks);
  }
  return total - std::min(total, pool.limit);
}

// A pop that began before a chunk left the lists may still read a link inside it. Once each class
// and each stash has been seen without takers, no such pop is left. The wait has an end because a
// taker may never finish: in a forked child, its thread is gone.
bool OutwaitTakers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  const auto outwait = [&deadline](const std::atomic<int>& takers) {
    while (takers != 0) {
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
    if (CountSlistItems(stash.blocks[size_class]) == 0) continue;
    Chain blocks = PopAll(stash.blocks[size_class]);
    ReturnBlocks(size_class, blocks);
  }
}

}  // namespace

Chain TakeBlocks(size_t size_class, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  ChunkPool& pool = PoolOf(size_class);
  ++lists.takers;
  Chain blocks = PopUpTo(lists.free_blocks, limit);
  if (blocks.empty() && BlockSize(size_class) >= kSmallestRunBlock) blocks = PopRun(lists);
  void* const whole = blocks.empty() ? k_interlocked_pop_item_slist(&lists.whole_chunks) : nullptr;
  void* chunk =
      blocks.empty() && whole == nullptr ? k_interlocked_pop_item_slist(&pool.spare) : nullptr;
  --lists.takers;
  if (whole != nullptr) {
    const ChunkLayout layout(size_class);
    return Carve(size_class, layout.ChunkOf(whole), limit);
  }
  if (blocks.size() > limit) {
    const Chain front = blocks.TakeFront(limit);
    PushRun(lists, blocks);
    return front;
  }
  if (!blocks.empty()) return blocks;

  if (chunk == nullptr) chunk = D_RmAlloc(pool.chunk_size);
  if (chunk != nullptr) {
    Register(size_class, chunk);
    return Carve(size_class, chunk, limit);
  }
  LogFatal(kMemoryModule, "Out of memory for block in alloc_small");
  return {};
}

void ReturnBlocks(size_t size_class, Chain& blocks) {
  blocks.MoveTo(g_classes[size_class].free_blocks);
}

Chain TakeRunOnly(size_t size_class) {
  SmallBlockClass& lists = g_classes[size_class];
  ++lists.takers;
  Chain run = PopRun(lists);
  --lists.takers;
  return run;
}

void PutRun(size_t size_class, Chain& blocks) { PushRun(g_classes[size_class], blocks); }

WholeChunk TakeWholeChunk(size_t size_class, bool fresh) {
  SmallBlockClass& lists = g_classes[size_class];
  const ChunkLayout layout(size_class);
  ++lists.takers;
  void* const first = k_interlocked_pop_item_slist(&lists.whole_chunks);
  void* chunk =
      first == nullptr && fresh ? k_interlocked_pop_item_slist(&PoolOf(size_class).spare) : nullptr;
  --lists.takers;
  if (first != nullptr) return {first, layout.block_count()};
  if (!fresh) return {};
  if (chunk == nullptr) chunk = D_RmAlloc(PoolOf(size_class).chunk_size);
  if (chunk == nullptr) return {};
  Register(size_class, chunk);
  return {layout.Block(chunk, 0), layout.block_count()};
}

void PutWholeChunk(size_t size_class, void* first) {
  k_interlocked_push_items_slist(&g_classes[size_class].whole_chunks, first, 1, nullptr);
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
    bytes += CountSlistItems(stash.blocks[other]) * BlockSize(other);
  }
  if (bytes > kStashBytes) return false;
  blocks.MoveTo(stash.blocks[size_class]);
  return true;
}

Chain TakeAside(Stash& stash, size_t size_class, size_t limit) {
  if (CountSlistItems(stash.blocks[size_class]) == 0) return {};
  ++stash.takers;
  const Chain blocks = PopUpTo(stash.blocks[size_class], limit);
  --stash.takers;
  return blocks;
}

void CollectStashes() {
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) EmptyStash(*stash);
}

void CompactSmallBlockClass(size_t size_class) {
  SmallBlockClass& lists = g_classes[size_class];
  Chain free_blocks = PopAll(lists.free_blocks);
  AddRuns(PopAll(lists.runs), free_blocks);
  AddWholeChunks(size_class, PopAll(lists.whole_chunks), free_blocks);
  if (free_blocks.empty()) return;
  Chain chunks = PopAll(lists.chunks);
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
    Chain chunks = surplus != 0 ? PopUpTo(pool.spare, surplus) : Chain();
    if (!chunks.empty() && OutwaitTakers()) {
      chunks.ForEach(D_RmFree);
    } else {
      chunks.MoveTo(pool.spare);
    }
  }
}

}  // namespace qel::small_blocks
