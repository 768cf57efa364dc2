#pragma once

namespace qel::small_blocks {

// Returns the few free blocks that the calling thread keeps at hand to their size classes.
void DrainThreadCache();

// For start-up, once: a forked child forgets what the parent's other threads were doing, since
// they are not there to finish it.
void ForgetOtherThreadsInForkedChildren();

}  // namespace qel::small_blocks
