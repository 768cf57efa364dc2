#pragma once

#include <cstdint>
#include <memory>

#include "platform/heap.h"

namespace qel::files {

// The bytes that all handles of one memory file share. It never shrinks, so a handle that once
// could read a range always can.
class MemoryBuffer {
 public:
  // Keeps the bytes where they are: a buffer that grows meanwhile moves to a copy.
  using Pin = std::shared_ptr<const void>;

  // Takes over a block of the heap.
  MemoryBuffer(platform::HeapPtr<char> block, uint32_t size);
  // Borrows a caller's block, which is never written.
  explicit MemoryBuffer(char* borrowed) : data_(borrowed) {}

  char* data() const { return data_; }
  bool Holds(const void* address) const;
  Pin pin() const { return block_; }

  // Makes room for `size` bytes; false, with nothing changed, when there is no memory.
  [[nodiscard]] bool Reserve(uint64_t size);

  // Gives the block to the caller, after which nobody may use the buffer.
  char* Release();

 private:
  std::shared_ptr<platform::HeapPtr<char>> block_;
  char* data_;
  uint64_t capacity_ = 0;
};

}  // namespace qel::files
