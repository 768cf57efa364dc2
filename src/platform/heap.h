// The C library's heap, behind the seam at which a test can make it fail. Callers of the library
// may release these blocks with free.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace qel::platform {

// Null when there is no memory; Reallocate then leaves the block as it was.
[[nodiscard]] void* Allocate(size_t size);
[[nodiscard]] void* AllocateZeroed(size_t size);
[[nodiscard]] void* Reallocate(void* block, size_t size);

// How many bytes the block really has, which may be more than were asked for; 0 for null.
size_t UsableSize(void* block);

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

template <class T>
using HeapPtr = std::unique_ptr<T, FreeBlock>;

}  // namespace qel::platform
