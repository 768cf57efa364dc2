#pragma once

#include <cstddef>

#include "platform/byte_order.h"

namespace qel::unicode {

// UTF-16 units that lie a fixed number of bytes apart, each within some larger item of the caller.
class StridedText {
 public:
  StridedText(const void* first, int stride)
      : first_(static_cast<const std::byte*>(first)), stride_(stride) {}

  char16_t operator[](int index) const {
    return platform::LoadLittle<char16_t>(first_ + index * stride_);
  }

 private:
  const std::byte* first_;
  ptrdiff_t stride_;
};

}  // namespace qel::unicode
