#pragma once

namespace qel::small_blocks {

// A tidy-up that keeps no spare chunk and starts no thread. It yields to one that is running.
void ReleaseUnusedChunks();

}  // namespace qel::small_blocks
