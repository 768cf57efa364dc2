// Blocks that a caller takes and gives back many at a time and hands out itself, as the tree of XML
// does with its nodes: runs of free blocks, and whole chunks.
//
// What they hold: every block of a run on a class's list of runs, and every block of a chunk on its
// list of whole chunks, is free and lies in a chunk on the class's list of chunks. A whole chunk is
// stacked by its first block and its other blocks carry no links. Both lists are shared like the
// class's free blocks: no thread sets them aside, no stash holds them, and they count against no
// thread's share. A thread that ends gives back what it set aside there, as runs in order of their
// pages. A thread that finds a class's free blocks used up takes the front of a run, and one that
// finds the stashes empty too carves a whole chunk, before a spare or new chunk.
//
// Who may pop: any thread, under the class's count of takers, since a pop reads links and marks
// inside chunks that a tidy-up may free. A run is taken whole, and a taker that needs fewer of its
// blocks gives the rest back as a run; whole chunks go one at a time.
//
// How they go back: a tidy-up's compaction takes both lists whole and counts their blocks free, so
// that a chunk whose blocks all came back there becomes a spare one, and the others' blocks join
// the class's free blocks.
//
// The blocks stay ordinary ones: a caller may free any of them alone with D_free_small, at its own
// size and without a lock, and gives a chunk back whole only once every block of it is free again.
#pragma once

#include <cstddef>

#include "runtime/memory/slist.h"

namespace qel::small_blocks {

// Some run, whole, or none; always none where the class's blocks have no room for a run's marks.
Chain TakeRunOnly(size_t size_class);
// Gives the blocks back as one run, or as free blocks where they have no room for a run's marks,
// and leaves the chain empty.
void PutRun(size_t size_class, Chain& blocks);
// Up to `limit` blocks from the front of some run, whose rest goes back as a run; or none.
Chain TakeFromRuns(size_t size_class, size_t limit);

// A chunk whose blocks lie BlockSize apart from the first.
struct WholeChunk {
  void* first = nullptr;
  size_t count = 0;
};
// One that was given back whole, else with `fresh` a spare or new one; none without memory.
WholeChunk TakeWholeChunk(size_t size_class, bool fresh);
// Gives back a chunk by its first block; every block of it is free again.
void PutWholeChunk(size_t size_class, void* first);

// For a compaction: takes both lists whole and adds every block that they hold to `free_blocks`.
void TakeRunsAndWholeChunks(size_t size_class, Chain& free_blocks);

}  // namespace qel::small_blocks
