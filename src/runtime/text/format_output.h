// Where the printf engine writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/heap.h"
#include "runtime/text/heap_text.h"
#include "runtime/text/transcode.h"

namespace qel {

// Collects text in an array. Once something has not fitted, the rest is only counted.
template <class T>
class FormatOutput {
 public:
  using View = std::basic_string_view<T>;

  // What happens when the array is full.
  enum Overflow { kCut, kMoveToHeap };

  // The array's last slot is kept for the terminator.
  FormatOutput(T* array, size_t size, Overflow overflow)
      : data_(array), limit_(size - 1), overflow_(overflow) {}

  View text() const { return {data_, length_}; }
  bool is_cut() const { return lost_ > 0; }
  size_t full_length() const { return length_ + lost_; }

  // Writes 8-bit text, which is ASCII unless the output is 8-bit too, or text of the output's own
  // width. It may be cut anywhere.
  template <class From>
  void Write(std::basic_string_view<From> text) {
    const size_t count = Room(text.size());
    std::copy_n(text.data(), count, data_ + length_);
    Advance(count, text.size());
  }

  void Fill(char character, size_t wanted) {
    if (wanted == 0) return;
    const size_t count = Room(wanted);
    std::fill_n(data_ + length_, count, character);
    Advance(count, wanted);
  }

  // These two cut only between characters. `length` is what the text takes in the output.
  void WriteWhole(View text, size_t length) {
    const size_t count = Room(length);
    if (count < length) text = utf::WithoutSplitEnd(text.substr(0, count));
    std::char_traits<T>::move(data_ + length_, text.data(), text.size());
    Advance(text.size(), length);
  }

  void WriteWhole(std::basic_string_view<utf::Other<T>> text, size_t length) {
    const size_t room = Room(length);
    Advance(utf::Transcode(text, data_ + length_, room).target, length);
  }

  void Terminate() { data_[length_] = 0; }

 private:
  // How many of `wanted` characters can be written.
  size_t Room(size_t wanted) {
    if (wanted <= limit_ - length_) [[likely]]
      return wanted;
    if (overflow_ == kMoveToHeap) Grow(length_ + wanted + 1);
    return std::min(wanted, limit_ - length_);
  }

  void Advance(size_t written, size_t wanted) {
    length_ += written;
    if (written == wanted) [[likely]]
      return;
    lost_ += wanted - written;
    limit_ = length_;
    overflow_ = kCut;
  }

  [[gnu::noinline]] void Grow(size_t needed) {
    if (needed > kLargestCapacity) return;
    const size_t capacity = std::clamp(2 * limit_, needed, kLargestCapacity);
    platform::HeapPtr<T> block(static_cast<T*>(platform::Allocate(capacity * sizeof(T))));
    if (block == nullptr) return;
    std::copy_n(data_, length_, block.get());
    heap_ = std::move(block);
    data_ = heap_.get();
    limit_ = capacity - 1;
  }

  T* data_;
  size_t length_ = 0;
  size_t limit_;
  size_t lost_ = 0;
  Overflow overflow_;
  platform::HeapPtr<T> heap_;
};

}  // namespace qel
