#include "runtime/memory/size_classes.h"

#include <qeldiag/runtime/allocation.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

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
  if (blocks.size() <= limit) return blocks;
  const Chain kept = blocks.TakeFront(limit);
  ReturnBlocks(size_class, blocks);
  return kept;
}

// Only a thread that has just taken the chunk, and so owns it, registers it.
void Register(size_t size_class, void* chunk) {
  Chain registered;
  registered.Push(chunk);
  g_classes[size_class].chunks.Push(registered);
}

// Blocks that follow one another in a chain and lie on one page.
struct Piece {
  uintptr_t page;
  void* first;
  void* last;
  size_t count;
};

// Free blocks from the class's shared list, up to `limit`.
Chain PopFreeBlocks(size_t size_class, size_t limit) {
  SmallBlockClass& lists = g_classes[size_class];
  lists.takers.fetch_add(1, std::memory_order_seq_cst);
  Chain blocks = lists.free_blocks.PopUpTo(limit);
  lists.takers.fetch_sub(1, std::memory_order_release);
  return blocks;
}

}  // namespace

std::array<ChunkPool, 3>& ChunkPools() { return g_pools; }
ChunkPool& PoolOf(size_t size_class) { return g_pools[kPoolOfClass[size_class]]; }
SmallBlockClass& ListsOf(size_t size_class) { return g_classes[size_class]; }

Chain KeepFrontInOrder(size_t size_class, Chain& blocks, size_t limit) {
  if (blocks.size() <= limit) return std::exchange(blocks, {});
  ReturnInOrder(size_class, blocks, limit);
  return HasRoomForMarks(size_class) ? TakeFromRuns(size_class, limit)
                                     : PopFreeBlocks(size_class, limit);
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
  Chain blocks = PopFreeBlocks(size_class, limit);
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

// A thread's blocks come back in pieces of neighbours, the batches that it kept at hand, so sorting
// the pieces by page costs a walk through the blocks and a sort of a few hundred pieces. Runs end
// between pages, so that no page goes to two threads.
void ReturnInOrder(size_t size_class, Chain& blocks, size_t run_length) {
  if (blocks.size() <= run_length) return PutRun(size_class, blocks);
  std::vector<Piece> pieces;
  try {
    for (Chain rest = blocks; !rest.empty();) {
      void* const block = rest.Pop();
      if (!pieces.empty() && pieces.back().page == PageOf(block)) {
        pieces.back().last = block;
        ++pieces.back().count;
      } else {
        pieces.push_back({PageOf(block), block, block, 1});
      }
    }
  } catch (const std::bad_alloc&) {
    return ReturnBlocks(size_class, blocks);
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.page != b.page ? a.page < b.page : std::less()(a.first, b.first);
  });
  for (size_t i = 1; i < pieces.size(); ++i) LinkOf(pieces[i - 1].last) = pieces[i].first;
  Chain ordered(pieces.front().first, blocks.size(), pieces.back().last);
  blocks = {};
  if (!HasRoomForMarks(size_class)) return ReturnBlocks(size_class, ordered);
  Chain run;
  for (size_t page = 0; page < pieces.size();) {
    size_t end = page;
    size_t count = 0;
    for (; end < pieces.size() && pieces[end].page == pieces[page].page; ++end) {
      count += pieces[end].count;
    }
    if (!run.empty() && run.size() + count > run_length) {
      MarkRun(run);
      run = {};
    }
    run = Chain(run.empty() ? pieces[page].first : run.first(), run.size() + count,
                pieces[end - 1].last);
    page = end;
  }
  MarkRun(run);
  // Runs that follow one another in a chain stay runs on the stack.
  ordered.MoveTo(g_classes[size_class].runs);
}

}  // namespace qel::small_blocks
