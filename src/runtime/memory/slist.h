// What the small-block allocator needs of the lock-free stack beyond its exported operations.
#pragma once

#include <qeldiag/runtime/slist.h>

#include <cstddef>

namespace qel {

inline void*& LinkOf(void* item) { return *static_cast<void**>(item); }

// Linked items that one thread has to itself.
class Chain {
 public:
  constexpr Chain() = default;
  // `last` may be null where it is not known.
  Chain(void* first, size_t size, void* last = nullptr) : first_(first), last_(last), size_(size) {}

  void* first() const { return first_; }
  // Null where not known.
  void* last() const { return size_ != 0 ? last_ : nullptr; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  void Push(void* item) {
    if (size_ == 0) last_ = item;
    PushOnNonEmpty(item);
  }

  // The same, a step shorter.
  void PushOnNonEmpty(void* item) {
    LinkOf(item) = first_;
    first_ = item;
    ++size_;
  }

  // The chain is not empty.
  void* Pop() {
    void* item = first_;
    first_ = LinkOf(item);
    --size_;
    return item;
  }

  // The first `count` items, 0 < count < size().
  Chain TakeFront(size_t count) {
    void* end = first_;
    for (size_t i = 1; i < count; ++i) end = LinkOf(end);
    const Chain front(first_, count, end);
    first_ = LinkOf(end);
    size_ -= count;
    return front;
  }

  // `visit` may take the item's link for its own use.
  void ForEach(auto visit) const {
    for (Chain rest = *this; !rest.empty();) visit(rest.Pop());
  }

  // Hands all items to the stack in one step, keeping their order.
  void MoveTo(SlistHead& stack);

 private:
  void* first_ = nullptr;
  void* last_ = nullptr;  // Null where not known; saves a walk through the chain.
  size_t size_ = 0;
};

// Each takes its items in one step.
Chain PopUpTo(SlistHead& stack, size_t limit);
Chain PopAll(SlistHead& stack);

size_t CountSlistItems(const SlistHead& stack);

}  // namespace qel
