/*
 * Hands out memory piece by piece from large zeroed blocks and frees it only all at once. The
 * newest block alone serves requests, with used_ as its fill mark; earlier ones stay chained
 * behind it until freeAllMemory, which ends every pointer handed out.
 */
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/arena.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/immortal.h"

namespace rmm {
namespace {

constinit qel::Immortal<SimpleMemoryManager> g_shared_manager;

}  // namespace

constinit SimpleMemoryManager& cjkSimpleMemoryManager = *g_shared_manager;

// The head of a heap block; the memory to hand out follows it.
struct alignas(std::max_align_t) SimpleMemoryManager::Block {
  unsigned char* memory() { return reinterpret_cast<unsigned char*>(this + 1); }

  Block* previous;
};

// No pointer that the copy hands out leads to an earlier block, so those are not copied.
SimpleMemoryManager::SimpleMemoryManager(const SimpleMemoryManager& other)
    : block_size_(other.block_size_), used_(other.used_) {
  if (other.current_ == nullptr) return;
  AddBlock(std::max(block_size_, used_));
  std::copy_n(other.current_->memory(), used_, current_->memory());
}

SimpleMemoryManager::~SimpleMemoryManager() { freeAllMemory(); }

unsigned char* SimpleMemoryManager::getMemory(size_t size, size_t alignment) {
  // The alignment must be a power of two: with 13 bytes used and alignment 8, 3 are skipped and
  // the piece starts at 16.
  size_t offset = used_ + (-used_ & (alignment - 1));
  // A block made for an oversized request leaves used_ above block_size_; testing that first keeps
  // the subtraction from wrapping.
  if (current_ == nullptr || offset < used_ || offset > block_size_ ||
      size > block_size_ - offset) {
    AddBlock(std::max(block_size_, size));
    offset = 0;
  }
  used_ = offset + size;
  return current_->memory() + offset;
}

unsigned char* SimpleMemoryManager::getMemory(size_t size) {
  // Sizes 1, 3, 6 and 20 get alignments 1, 2, 4 and 8.
  return getMemory(size, std::bit_floor(std::clamp<size_t>(size, 1, 8)));
}

void SimpleMemoryManager::freeAllMemory() {
  while (current_ != nullptr) D_RmFree(std::exchange(current_, current_->previous));
  used_ = 0;
}

void SimpleMemoryManager::AddBlock(size_t size) {
  void* block = D_RmAlloc(std::min(size, SIZE_MAX - sizeof(Block)) + sizeof(Block));
  if (block == nullptr) throw std::bad_alloc();
  current_ = new (block) Block{current_};
}

}  // namespace rmm
