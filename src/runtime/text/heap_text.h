// Texts in zero-filled heap blocks that a caller may release with free. Capacities count
// characters, terminator included, and null means that there is no memory.
#pragma once

#include <qeldiag/runtime/allocation.h>

#include <cstddef>
#include <string_view>

namespace qel {

inline constexpr size_t kLargestCapacity = size_t{1} << 30;

constexpr size_t RoundedCapacity(size_t capacity) {
  constexpr size_t kStep = 64;
  return (capacity + kStep - 1) / kStep * kStep;
}

template <class T>
[[nodiscard]] T* AllocateText(size_t capacity) {
  return static_cast<T*>(D_RmAlloc(capacity * sizeof(T)));
}

// A failure leaves `text` as it was.
template <class T>
[[nodiscard]] T* GrowText(T* text, size_t capacity) {
  return static_cast<T*>(D_RmReAlloc(text, capacity * sizeof(T)));
}

template <class T>
[[nodiscard]] T* CopyToHeap(std::basic_string_view<T> text) {
  T* const block = AllocateText<T>(text.size() + 1);
  if (block != nullptr) text.copy(block, text.size());
  return block;
}

}  // namespace qel
