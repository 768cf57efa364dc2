#include "platform/heap.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "platform/fault_injection.h"

namespace qel::platform {
namespace {

// No machine we run on holds more. Refusing here gives the same null under every allocator,
// including those that abort on an absurd request.
constexpr size_t kLargestBlock = size_t{1} << 39;

bool Refused(size_t size) { return size > kLargestBlock || InjectedError(Call::kAllocate) != 0; }

}  // namespace

void* Allocate(size_t size) { return Refused(size) ? nullptr : std::malloc(size); }

void* AllocateZeroed(size_t size) {
  // The thread sanitizer calls one byte of an empty block usable, and then reports its use.
  return Refused(size) ? nullptr : std::calloc(1, std::max<size_t>(size, 1));
}

void* Reallocate(void* block, size_t size) {
  // A size of 0 would free the block and return null, which callers take for a failure.
  return Refused(size) ? nullptr : std::realloc(block, std::max<size_t>(size, 1));
}

size_t UsableSize(void* block) { return malloc_usable_size(block); }

}  // namespace qel::platform
