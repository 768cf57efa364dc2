// Free blocks that one thread sets aside for itself, so that a burst larger than its cache comes
// back to it without meeting other threads at the shared lists.
//
// Who may pop: only a stash's owner pushes blocks and pops them a run at a time, and every other
// thread (a tidy-up, or one that runs short of blocks) takes a class's blocks whole. The owner too
// takes them whole before it walks its run and puts the others back, so that nobody reads the link
// of a block that it does not own, and no chunk waits for a stash's owner before it is freed. A
// stash outlives its thread and serves the next one; stashes are never freed, so that others can
// walk them without a lock while threads come and go.
//
// What may be set aside: 1 MiB a thread, and 16 MiB over all threads, which threads take in grants
// of 128 KiB and give back as their stashes empty. Threads that wait thus pin little, and what they
// pin goes to a thread that finds the shared lists empty, once their owners have been seen to leave
// it alone: taking the blocks of a busy thread would leave two threads writing to the same lines.
#pragma once

#include <cstddef>

#include "runtime/memory/slist.h"

namespace qel::small_blocks {

struct Stash;

// Throws std::bad_alloc.
Stash& ClaimStash();
// Gives its blocks back to their classes first.
void ReleaseStash(Stash& stash);
// For its owner: all the blocks of the class that it has set aside, or none.
Chain TakeAllAside(Stash& stash, size_t size_class);

// False, leaving the blocks to the caller, when the stash or all of them hold their share.
bool PutAside(Stash& stash, size_t size_class, Chain& blocks);
// Up to `limit` blocks, or none.
Chain TakeAside(Stash& stash, size_t size_class, size_t limit);

// For a thread that finds a class's shared list empty: up to `limit` blocks from the first stash
// whose owner has not used it since the last thread that ran short passed it by, with the others
// of that stash going to the shared lists in order of their pages; or none.
Chain TakeFromStashes(size_t size_class, size_t limit);

// Gives what every thread has set aside back to the classes.
void CollectStashes();

// In a forked child: no other thread is taking blocks, only `kept` (which may be null) is owned,
// and what each stash holds is counted again.
void ForgetOtherThreads(const Stash* kept);

}  // namespace qel::small_blocks
