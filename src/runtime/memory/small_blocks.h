#pragma once

namespace qel::small_blocks {

// Returns the few free blocks that the calling thread keeps at hand to their size classes.
void DrainThreadCache();

}  // namespace qel::small_blocks
