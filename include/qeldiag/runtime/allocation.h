// The toolkit's heap functions. Fresh memory always reads as zero. A failed allocation is noted in
// the memory-layout log and gives null. Any thread may call any of them.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Blocks of the C library's heap: D_RmFree and free both release them. A size of 0 gives a block.
[[nodiscard]] QEL_API void* D_RmAlloc(size_t size);
// The bytes that a block gains read as zero. On failure, which is not noted, the caller keeps the
// old block. `block` may be null.
[[nodiscard]] QEL_API void* D_RmReAlloc(void* block, size_t size);
// Returns 1.
QEL_API int D_RmFree(void* block);

// Other names for the three above.
[[nodiscard]] QEL_API void* D_RmAlloc_C(size_t size);
[[nodiscard]] QEL_API void* D_RmReAlloc_C(void* block, size_t size);
QEL_API int D_RmFree_C(void* block);
QEL_API void delete_mfc_data(unsigned char* block);

// A copy for D_RmFree; null for null.
[[nodiscard]] QEL_API char* D_rm_strdup(const char* text);
[[nodiscard]] QEL_API char16_t* D_rm_wcsdup(const char16_t* text);

// Blocks aligned to 2 to the power of `exponent`, which only D_RmFreePad2n releases. An exponent
// above 6 gives null.
[[nodiscard]] QEL_API void* D_RmAllocPad2n(unsigned exponent, size_t size);
// Keeps the first `old_size` bytes, as far as they fit. On failure, which is not noted, the caller
// keeps the old block. `block` may be null.
[[nodiscard]] QEL_API void* D_RmResizePad2n(size_t old_size, void* block, unsigned exponent,
                                            size_t size);
// Returns 1.
QEL_API int D_RmFreePad2n(void* block);

// Heap and address-space statistics; any pointer may be null. Returns the low 32 bits of the heap
// bytes in use. `status` becomes -2, for a sound heap. `used_blocks` is a lower bound, and
// `other_bytes` is all of the address space that is not committed and private.
QEL_API uint32_t RmHeapdump(uint32_t* status, uint64_t* used_blocks, uint64_t* committed_private,
                            uint64_t* free_heap_bytes, uint64_t* other_bytes);

// Returns 0: the C library ends the process itself when it finds its heap damaged.
QEL_API int RmMemCheckHeap();

// These only complete the toolkit's interface.
QEL_API void* D_RmAllocA(void* buffer, size_t size);  // Returns `buffer`.
QEL_API int D_RmFreeA(void* buffer);                  // Returns 1.
QEL_API size_t ReserveLargeMemBlocks(size_t size);    // Returns `size`, or 100 MiB if that is more.
QEL_API void ReleaseLargeMemBlocks();
QEL_API size_t max_mem_usage();                          // Returns 0.
QEL_API int RmMemCheckPtr(const void* block = nullptr);  // Returns 0.

}  // extern "C"
