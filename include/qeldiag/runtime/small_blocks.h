// A lock-free allocator for the toolkit's many small objects. Any thread may call it at any time,
// also before and after the life of a CFastMemCTDT, and may free what another thread allocated.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>

extern "C" {

// A block of up to 128 bytes is not cleared. It is aligned to 16 bytes if its size rounded up to 8
// is a multiple of 16, else to 8. Larger ones come from D_RmAlloc. Null for size 0 and on failure.
[[nodiscard]] QEL_API void* D_alloc_small(size_t size);
// `size` is what the block was allocated with. Does nothing with null or size 0.
QEL_API void D_free_small(void* block, size_t size);

// Room for `size` characters that remembers its size itself. Null for size 0 and on failure.
[[nodiscard]] QEL_API char* D_alloc_str(size_t size);
QEL_API void free_str(char* text);

// Does nothing.
QEL_API void FASTMEM_LOG(const char* format, ...);

}  // extern "C"
