/*
 * Copies and enlarges the untyped storage behind the arrays, with the element size passed in by
 * the caller. A capacity below 0 marks storage lent by a store: it is never written to or
 * reallocated here, but replaced by a heap block and given back.
 */
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/xml/array.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "xml/node_store.h"

namespace {

constexpr int kFirstCapacity = 8;

void* BlockOrThrow(void* block) {
  if (block == nullptr) throw MEM_NOTENOUGH_ERR;
  return block;
}

}  // namespace

// A copy gets no spare room: a tree is mostly such copies.
void iarray_base::assign(const iarray_base& other, size_t element_size) {
  const size_t size = other.count_ * element_size;
  // Also true for every lent array, as its capacity is negative. The new block is obtained before
  // the old one is dropped, so a throw leaves the array as it was.
  if (other.count_ > capacity_) {
    void* const block = BlockOrThrow(qel::platform::Allocate(size));
    drop_block();
    block_ = block;
    capacity_ = other.count_;
  }
  if (size != 0) std::memcpy(block_, other.block_, size);
  count_ = other.count_;
}

void iarray_base::grow(size_t element_size) {
  if (count_ > INT_MAX / 2) throw MEM_NOTENOUGH_ERR;
  // A lent array with capacity -5 and 3 elements gets max(2 * 3, 8) = 8; an owned one that is full
  // at 8 gets 16.
  const int capacity = std::max(2 * std::max(capacity_, count_), kFirstCapacity);
  if (is_lent()) {
    void* const block = BlockOrThrow(qel::platform::Allocate(capacity * element_size));
    if (count_ != 0) std::memcpy(block, block_, count_ * element_size);
    give_back();
    block_ = block;
  } else {
    block_ = BlockOrThrow(qel::platform::Reallocate(block_, capacity * element_size));
  }
  capacity_ = capacity;
}

void iarray_base::give_back() const { qel::xml::NodeStore::GiveBack(*this); }
