#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>

namespace rmm {

// Hands out zero-filled memory for many small objects that die together. One thread at a time.
class QEL_API SimpleMemoryManager {
 public:
  constexpr SimpleMemoryManager() : SimpleMemoryManager(32'768) {}
  constexpr explicit SimpleMemoryManager(size_t block_size) : block_size_(block_size) {}
  // The copy goes on from the same point, in memory of its own.
  SimpleMemoryManager(const SimpleMemoryManager& other);
  SimpleMemoryManager& operator=(const SimpleMemoryManager&) = delete;
  ~SimpleMemoryManager();

  // `alignment` is a power of two, and counts from the start of a block, which is aligned to 16. A
  // request beyond the block size gets a block of its own. Throws std::bad_alloc.
  unsigned char* getMemory(size_t size, size_t alignment);
  // Aligned to the largest power of two that is not above `size` or 8.
  unsigned char* getMemory(size_t size);

  // Everything that was handed out becomes invalid; the manager stays usable.
  void freeAllMemory();

 private:
  struct Block;

  void AddBlock(size_t size);

  size_t block_size_;
  Block* current_ = nullptr;
  size_t used_ = 0;
};

// For the toolkit's modules to share; it is never destroyed.
extern QEL_API SimpleMemoryManager& cjkSimpleMemoryManager;

}  // namespace rmm
