#pragma once

namespace qel::small_blocks {

// A tidy-up that keeps no spare chunk and starts no thread. It yields to one that is running.
void ReleaseUnusedChunks();

// For start-up, once: a forked child forgets a tidy-up that the parent had under way, whose thread
// is not there to finish it. What that tidy-up held is lost to the child.
void ForgetTidyUpsInForkedChildren();

}  // namespace qel::small_blocks
