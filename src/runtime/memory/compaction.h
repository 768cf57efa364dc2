// The tidy-up's side of the small-block allocator: giving chunks back.
//
// When a chunk may go: only a tidy-up moves a chunk out of a class, and only once every one of its
// blocks is on the class's free list or its lists of runs and whole chunks, all of which the
// tidy-up has taken whole; blocks held by threads, kept at hand, set aside or handed out from a run
// or a whole chunk keep their chunk in the class. A chunk that left the class is a spare one, which
// any class of its size may carve again. A spare chunk is freed only after every class has been
// seen without takers, since a pop that read a head before the chunk left may still read a link or
// a run's marks inside it. Stashes are taken whole by everybody, their owners too, and have no
// takers.
#pragma once

#include <cstddef>

namespace qel::small_blocks {

// Allocation goes on during these two, but no two threads may compact one class at once.

// Turns the class's wholly free chunks into spare ones and sorts its other free blocks by address.
void CompactSmallBlockClass(size_t size_class);

enum class Trim { kToLimits, kAll };
// Gives spare chunks back to the heap.
void TrimSpareChunks(Trim trim);

}  // namespace qel::small_blocks
