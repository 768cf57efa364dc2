/*
 * Defines byte containers, among them one whose allocator clears each block before release, also
 * when the vector grows.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace qel::platform {

using ByteView = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

template <class T>
struct WipingAllocator {
  using value_type = T;

  T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, size_t count) {
    // A memset just before the release could be optimised away; explicit_bzero is not.
    explicit_bzero(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }
  bool operator==(const WipingAllocator&) const = default;
};

// Key material: no copy of it stays behind in freed memory.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

}  // namespace qel::platform
