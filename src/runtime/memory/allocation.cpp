/*
 * Hands out heap blocks whose bytes beyond the requested size are zero, so that a block can grow
 * without a record of its old size. D_RmAlloc and D_RmReAlloc also clear the bytes that a caller
 * gains, while the uncleared pair clears the slack alone; a block from either may go to either
 * resize. The Pad2n functions place an aligned pointer inside a larger block from D_RmAlloc, so
 * that pointer must go back through their own resize and free.
 */
#include <qeldiag/runtime/allocation.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap.h"
#include "platform/memory_info.h"
#include "platform/optional_output.h"
#include "runtime/memory/out_of_memory.h"
#include "runtime/memory/uncleared.h"

namespace {

namespace platform = qel::platform;

// The heap knows only a block's usable size, which exceeds what was asked for. With the slack kept
// zero at all times, a block that grows needs clearing only beyond that.
void* ClearFrom(void* block, size_t offset) {
  const size_t usable = platform::UsableSize(block);
  if (usable > offset) std::memset(static_cast<char*>(block) + offset, 0, usable - offset);
  return block;
}

template <class Char>
Char* Duplicate(const Char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::char_traits<Char>::length(text);
  // The block comes zeroed, so the terminator need not be copied: three char16_t characters take
  // (3 + 1) * 2 = 8 bytes, of which six are copied.
  auto* copy = static_cast<Char*>(D_RmAlloc((length + 1) * sizeof(Char)));
  if (copy != nullptr) std::copy_n(text, length, copy);
  return copy;
}

// An aligned block starts 1 to 64 bytes into its heap block, and the byte before it says how many.
constexpr unsigned kLargestExponent = 6;
constexpr size_t kSpareBytes = 8;

size_t OffsetOf(const void* aligned) { return static_cast<const uint8_t*>(aligned)[-1]; }

void* HeapBlockOf(void* aligned) { return static_cast<uint8_t*>(aligned) - OffsetOf(aligned); }

// Never 0, so there is always a byte for the mark: at alignment 64, a heap block 16 bytes past a
// multiple gives 48, and one on a multiple gives 64.
size_t OffsetFor(const void* heap_block, size_t alignment) {
  return alignment - reinterpret_cast<uintptr_t>(heap_block) % alignment;
}

void* MarkOffset(void* heap_block, size_t offset) {
  uint8_t* aligned = static_cast<uint8_t*>(heap_block) + offset;
  aligned[-1] = offset;
  return aligned;
}

// Saturates, so that the heap refuses a size that would wrap.
size_t PaddedSize(size_t largest_offset, size_t alignment, size_t size) {
  // The last term rounds the size up to a multiple of the alignment: 100 bytes at 64 add 28, which
  // makes 64 + 8 + 28 + 100 = 200.
  const size_t padding = largest_offset + kSpareBytes + -size % alignment;
  return std::min(size, SIZE_MAX - padding) + padding;
}

}  // namespace

void* qel::AllocateUncleared(size_t size) {
  if (void* block = platform::Allocate(size)) return ClearFrom(block, size);
  NoteOutOfMemory();
  return nullptr;
}

// Bytes that a growing block gains below `size` hold whatever the heap left there; the caller must
// fill them.
void* qel::ReallocateUncleared(void* block, size_t size) {
  void* resized = platform::Reallocate(block, size);
  return resized != nullptr ? ClearFrom(resized, size) : nullptr;
}

void* D_RmAlloc(size_t size) {
  if (void* block = platform::AllocateZeroed(size)) return ClearFrom(block, size);
  qel::NoteOutOfMemory();
  return nullptr;
}

void* D_RmReAlloc(void* block, size_t size) {
  // If 20 bytes were asked for and 24 are usable, bytes 20 to 23 are zero already, and growth to
  // 40 clears from 24. Shrinking to 10 clears from 10, which keeps the new slack zero.
  const size_t kept = std::min(platform::UsableSize(block), size);
  void* resized = platform::Reallocate(block, size);
  return resized != nullptr ? ClearFrom(resized, kept) : nullptr;
}

int D_RmFree(void* block) {
  std::free(block);
  return 1;
}

void* D_RmAlloc_C(size_t size) { return D_RmAlloc(size); }
void* D_RmReAlloc_C(void* block, size_t size) { return D_RmReAlloc(block, size); }
int D_RmFree_C(void* block) { return D_RmFree(block); }
void delete_mfc_data(unsigned char* block) { D_RmFree(block); }

char* D_rm_strdup(const char* text) { return Duplicate(text); }
char16_t* D_rm_wcsdup(const char16_t* text) { return Duplicate(text); }

void* D_RmAllocPad2n(unsigned exponent, size_t size) {
  if (exponent > kLargestExponent) return nullptr;
  const size_t alignment = size_t{1} << exponent;
  void* heap_block = D_RmAlloc(PaddedSize(alignment, alignment, size));
  return heap_block != nullptr ? MarkOffset(heap_block, OffsetFor(heap_block, alignment)) : nullptr;
}

void* D_RmResizePad2n(size_t old_size, void* block, unsigned exponent, size_t size) {
  if (exponent > kLargestExponent) return nullptr;
  const size_t alignment = size_t{1} << exponent;
  const size_t old_offset = block != nullptr ? OffsetOf(block) : 0;
  // Until it is moved, the content lies at its old offset, which a larger alignment may have set.
  const size_t padded_size = PaddedSize(std::max(alignment, old_offset), alignment, size);
  auto* heap_block = static_cast<uint8_t*>(
      D_RmReAlloc(block != nullptr ? HeapBlockOf(block) : nullptr, padded_size));
  if (heap_block == nullptr) return nullptr;

  const size_t offset = OffsetFor(heap_block, alignment);
  // The offset changes with the alignment, or when the heap moves the block to an address with
  // another remainder. Old and new place may overlap, hence memmove.
  if (old_offset != 0 && offset != old_offset) {
    std::memmove(heap_block + offset, heap_block + old_offset, std::min(old_size, size));
  }
  // Marked only after the move: going from offset 48 to 64, the mark at byte 63 would overwrite
  // content that still lies there.
  return MarkOffset(heap_block, offset);
}

int D_RmFreePad2n(void* block) { return D_RmFree(block != nullptr ? HeapBlockOf(block) : nullptr); }

uint32_t RmHeapdump(uint32_t* status, uint64_t* used_blocks, uint64_t* committed_private,
                    uint64_t* free_heap_bytes, uint64_t* other_bytes) {
  constexpr uint32_t kHeapIsSound = -2;
  const platform::HeapUsage heap = platform::SurveyHeap();
  const platform::AddressSpace space = platform::SurveyAddressSpace();
  const uint64_t surveyed = space.free.bytes + space.reserved.bytes + space.committed.bytes;
  qel::StoreIfWanted(status, kHeapIsSound);
  qel::StoreIfWanted(used_blocks, heap.used_blocks);
  qel::StoreIfWanted(committed_private, space.committed_private.bytes);
  qel::StoreIfWanted(free_heap_bytes, heap.free_bytes);
  // With 50 bytes free, 30 reserved and 20 committed, 12 of them private, this is 100 - 12 = 88.
  qel::StoreIfWanted(other_bytes, surveyed - space.committed_private.bytes);
  return static_cast<uint32_t>(heap.used_bytes);
}

int RmMemCheckHeap() { return 0; }

// The caller's buffer serves as the block, so D_RmFreeA has nothing to free.
void* D_RmAllocA(void* buffer, size_t) { return buffer; }
int D_RmFreeA(void*) { return 1; }
// Sets nothing aside and reports at least 100 MiB: 10 MiB is answered with 104857600, 200 MiB with
// itself.
size_t ReserveLargeMemBlocks(size_t size) { return std::max<size_t>(size, 100 << 20); }
void ReleaseLargeMemBlocks() {}
size_t max_mem_usage() { return 0; }
int RmMemCheckPtr(const void*) { return 0; }
