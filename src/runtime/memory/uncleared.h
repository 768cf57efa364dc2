// Heap blocks for callers that write their content before anything reads it, as a file read
// straight into a block overwrites it whole. Only the slack that the heap adds beyond the size is
// cleared, since D_RmReAlloc expects that of every block.
#pragma once

#include <cstddef>

namespace qel {

// Null, noted in the memory-layout log, when there is no memory.
[[nodiscard]] void* AllocateUncleared(size_t size);
// Keeps the content up to the old size; what lies beyond it, up to `size`, is not cleared. Null,
// with the block as it was, when there is no memory.
[[nodiscard]] void* ReallocateUncleared(void* block, size_t size);

}  // namespace qel
