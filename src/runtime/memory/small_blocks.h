#pragma once

#include <cstddef>

#include "runtime/memory/slist.h"

namespace qel::small_blocks {

// For a caller that takes many blocks of one small size at once and gives them back together, as a
// tree of XML does with its nodes: the free blocks of a run that was given back whole, of at least
// 16 bytes each, or none. A run longer than a chunk's blocks, as a thread that ends gives back, is
// cut to that length where a page ends, so that a tree holds no more spare blocks than one chunk
// of its own would give it; otherwise neither walks through the blocks. Each stays an ordinary
// block, which D_free_small may free alone.
Chain TakeRun(size_t size);
// Gives back blocks of that size in one step, and leaves the chain empty.
void ReturnRun(size_t size, Chain& blocks);

// Returns the few free blocks that the calling thread keeps at hand to their size classes.
void DrainThreadCache();
// For a tidy-up: the same for every other thread that is not using its blocks at this moment, and
// for none where the system cannot make every thread pass a barrier.
void ReclaimOtherThreadsBlocks();

// For start-up, once: a forked child forgets what the parent's other threads were doing, since
// they are not there to finish it.
void ForgetOtherThreadsInForkedChildren();

}  // namespace qel::small_blocks
