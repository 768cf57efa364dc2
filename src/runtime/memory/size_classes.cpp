#include "runtime/memory/size_classes.h"

#include <qeldiag/runtime/allocation.h>

#include <cstdint>
#include <utility>

#include "runtime/log_line.h"
#include "runtime/memory/bulk.h"
#include "runtime/memory/stash.h"

namespace qel::small_blocks {
namespace {

constinit std::array<ChunkPool, 3> g_pools = {
    {{131'072, 13, {}}, {49'152, 37, {}}, {24'576, 21, {}}}};
constexpr std::array<uint8_t, kClassCount> kPoolOfClass = {0, 1, 2, 2, 2, 1, 1, 1,
                                                           1, 1, 0, 2, 2, 2, 2, 2};

constinit std::array<SmallBlockClass, kClassCount> g_classes;

// Keeps the chunk's first `limit` blocks for the caller and offers the others to everybody.
Chain Carve(size_t size_class, void* chunk, size_t limit) {
  const ChunkLayout layout(size_class);
  const size_t last = layout.block_count() - 1;
  for (size_t i = 0; i < last; ++i) LinkOf(layout.Block(chunk, i)) = layout.Block(chunk, i + 1);
  Chain blocks(layout.Block(chunk, 0), last + 1, layout.Block(chunk, last));
  return KeepFront(size_class, blocks, limit);
}

// Only a thread that has just taken the chunk, and so owns it, registers it.
void Register(size_t size_class, void* chunk) {
  Chain registered;
  registered.Push(chunk);
  registered.MoveTo(g_classes[size_class].chunks);
}

}  // namespace

std::array<ChunkPool, 3>& ChunkPools() { return g_pools; }
ChunkPool& PoolOf(size_t size_class) { return g_pools[kPoolOfClass[size_class]]; }
SmallBlockClass& ListsOf(size_t size_class) { return g_classes[size_class]; }

Chain KeepFront(size_t size_class, Chain& blocks, size_t limit) {
  if (blocks.size() <= limit) return std::exchange(blocks, {});
  const Chain kept = blocks.TakeFront(limit);
  ReturnBlocks(size_class, blocks);
  return kept;
}

void* NewChunk(size_t size_class) {
  SmallBlockClass& lists = g_classes[size_class];
  ChunkPool& pool = PoolOf(size_class);
  lists.takers.fetch_add(1, std::memory_order_seq_cst);
  void* chunk = pool.spare.PopUpTo(1).first();
  lists.takers.fetch_sub(1, std::memory_order_release);
  if (chunk == nullptr) chunk = D_RmAlloc(pool.chunk_size);
  if (chunk != nullptr) Register(size_class, chunk);
  return chunk;
}

Chain TakeBlocks(size_t size_class, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  lists.takers.fetch_add(1, std::memory_order_seq_cst);
  Chain blocks = lists.free_blocks.PopUpTo(limit);
  lists.takers.fetch_sub(1, std::memory_order_release);
  if (blocks.empty()) blocks = TakeFromRuns(size_class, limit);
  if (blocks.empty()) blocks = TakeFromStashes(size_class, limit);
  if (!blocks.empty()) return blocks;

  void* chunk = nullptr;
  if (void* const first = TakeWholeChunk(size_class, false).first) {
    chunk = ChunkLayout(size_class).ChunkOf(first);
  } else {
    chunk = NewChunk(size_class);
  }
  if (chunk != nullptr) return Carve(size_class, chunk, limit);
  LogFatal(kMemoryModule, "Out of memory for block in alloc_small");
  return {};
}

void ReturnBlocks(size_t size_class, Chain& blocks) {
  blocks.MoveTo(g_classes[size_class].free_blocks);
}

}  // namespace qel::small_blocks
