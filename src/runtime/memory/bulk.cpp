#include "runtime/memory/bulk.h"

#include <atomic>

#include "runtime/memory/size_classes.h"

namespace qel::small_blocks {
namespace {

// Up to `limit` blocks from the front of a longer run. The cut falls where a page ends, if one ends
// within them, so that the page where it falls goes whole to whoever takes the rest, and no page
// holds the blocks of two threads.
Chain FrontEndingAtPage(Chain& run, size_t limit) {
  void* last = run.first();
  void* cut_last = nullptr;
  size_t cut = 0;
  for (size_t count = 1;; ++count) {
    void* const next = LinkOf(last);
    if (PageOf(next) != PageOf(last)) {
      cut_last = last;
      cut = count;
    }
    if (count == limit) break;
    last = next;
  }
  return cut != 0 ? run.TakeFrontThrough(cut_last, cut) : run.TakeFrontThrough(last, limit);
}

}  // namespace

Chain TakeRunOnly(size_t size_class) {
  SmallBlockClass& lists = ListsOf(size_class);
  if (!HasRoomForMarks(size_class) || lists.runs.empty()) return {};
  lists.takers.fetch_add(1, std::memory_order_seq_cst);
  const Chain run = lists.runs.PopRun();
  lists.takers.fetch_sub(1, std::memory_order_release);
  return run;
}

void PutRun(size_t size_class, Chain& blocks) {
  if (blocks.empty()) return;
  if (!HasRoomForMarks(size_class)) return ReturnBlocks(size_class, blocks);
  MarkRun(blocks);
  blocks.MoveTo(ListsOf(size_class).runs);
}

Chain TakeFromRuns(size_t size_class, size_t limit) {
  Chain run = TakeRunOnly(size_class);
  if (run.size() <= limit) return run;
  const Chain front = FrontEndingAtPage(run, limit);
  PutRun(size_class, run);
  return front;
}

WholeChunk TakeWholeChunk(size_t size_class, bool fresh) {
  SmallBlockClass& lists = ListsOf(size_class);
  const ChunkLayout layout(size_class);
  void* first = nullptr;
  if (!lists.whole_chunks.empty()) {
    lists.takers.fetch_add(1, std::memory_order_seq_cst);
    first = lists.whole_chunks.PopUpTo(1).first();
    lists.takers.fetch_sub(1, std::memory_order_release);
  }
  if (first == nullptr && fresh) {
    if (void* const chunk = NewChunk(size_class)) first = layout.Block(chunk, 0);
  }
  if (first == nullptr) return {};
  return {first, layout.block_count()};
}

void PutWholeChunk(size_t size_class, void* first) {
  Chain chunk;
  chunk.Push(first);
  chunk.MoveTo(ListsOf(size_class).whole_chunks);
}

void TakeRunsAndWholeChunks(size_t size_class, Chain& free_blocks) {
  SmallBlockClass& lists = ListsOf(size_class);
  // Runs lie one after another on their list, which is thus a chain of free blocks.
  lists.runs.PopAll().ForEach([&free_blocks](void* block) { free_blocks.Push(block); });
  const ChunkLayout layout(size_class);
  lists.whole_chunks.PopAll().ForEach([&](void* first) {
    void* const chunk = layout.ChunkOf(first);
    for (size_t i = 0; i < layout.block_count(); ++i) free_blocks.Push(layout.Block(chunk, i));
  });
}

}  // namespace qel::small_blocks
