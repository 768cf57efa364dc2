// The growable array in which the XML reader keeps attributes and the path of a tree walk.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace qel::xml {
class NodeStore;
}  // namespace qel::xml

// What does not depend on the type of the elements.
class QEL_API iarray_base {
 public:
  iarray_base(const iarray_base&) = delete;
  iarray_base& operator=(const iarray_base&) = delete;

  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Keeps the block.
  void clear() { count_ = 0; }

 protected:
  iarray_base() = default;
  ~iarray_base() { drop_block(); }

  void assign(const iarray_base& other, size_t element_size);
  void grow(size_t element_size);
  void swap(iarray_base& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(block_, other.block_);
  }

  // The block of a lent array belongs to its lender, which it tells when it lets go of the block;
  // it neither frees it nor grows in it, but moves to a block of its own first. A move takes the
  // block along. Its capacity is below 0.
  bool is_lent() const { return capacity_ < 0; }
  void drop_block() {
    if (is_lent()) {
      give_back();
    } else if (block_ != nullptr) {
      std::free(block_);
    }
  }

  int count_ = 0;
  int capacity_ = 0;
  void* block_ = nullptr;

 private:
  friend qel::xml::NodeStore;

  void give_back() const;
};

// Without memory, growing and copying throw the QELERR MEM_NOTENOUGH_ERR and change nothing.
// Indexes are not checked.
template <class T>
class iarray_r : public iarray_base {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t kElementSize = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

 public:
  iarray_r() = default;
  iarray_r(const iarray_r& other) : iarray_base() { assign(other, kElementSize); }
  iarray_r(iarray_r&& other) noexcept { swap(other); }
  iarray_r& operator=(const iarray_r& other) {
    if (this != &other) assign(other, kElementSize);
    return *this;
  }
  iarray_r& operator=(iarray_r&& other) noexcept {
    iarray_r taken(std::move(other));
    swap(taken);
    return *this;
  }

  T* begin() { return static_cast<T*>(block_); }
  T* end() { return begin() + count_; }
  T& operator[](int index) { return begin()[index]; }
  const T* begin() const { return static_cast<const T*>(block_); }
  const T* end() const { return begin() + count_; }
  const T& operator[](int index) const { return begin()[index]; }

  // The new last element, in its default state.
  T& add() {
    if (count_ >= capacity_) grow(kElementSize);
    return begin()[count_++] = T();
  }
  T pop() { return begin()[--count_]; }
};
