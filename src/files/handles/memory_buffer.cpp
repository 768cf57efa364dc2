#include "files/handles/memory_buffer.h"

#include <qeldiag/runtime/allocation.h>

#include <cstring>
#include <new>

namespace qel::files {
namespace {

using Block = platform::HeapPtr<char>;

// Whole chunks, and the larger the buffer, the more of them to spare.
constexpr uint64_t GrownCapacity(uint64_t capacity, uint64_t needed) {
  constexpr uint64_t kChunk = 8 * 1024;
  const uint64_t spare = capacity < 128 * 1024 ? 1 : capacity < 1024 * 1024 ? 8 : 64;
  return capacity + ((needed - capacity) / kChunk + spare) * kChunk;
}

}  // namespace

MemoryBuffer::MemoryBuffer(Block block, uint32_t size)
    : block_(std::make_shared<Block>(std::move(block))), data_(block_->get()), capacity_(size) {}

bool MemoryBuffer::Holds(const void* address) const {
  return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(data_) < capacity_;
}

bool MemoryBuffer::Reserve(uint64_t size) {
  if (size < capacity_) return true;
  const uint64_t capacity = GrownCapacity(capacity_, size);
  if (block_.use_count() == 1) {
    char* const grown = static_cast<char*>(D_RmReAlloc(data_, capacity));
    if (grown == nullptr) return false;
    std::ignore = block_->release();
    block_->reset(grown);
  } else {
    Block copy(static_cast<char*>(D_RmAlloc(capacity)));
    if (!copy) return false;
    std::memcpy(copy.get(), data_, capacity_);
    try {
      block_ = std::make_shared<Block>(std::move(copy));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  data_ = block_->get();
  capacity_ = capacity;
  return true;
}

char* MemoryBuffer::Release() { return block_ ? block_->release() : data_; }

}  // namespace qel::files
