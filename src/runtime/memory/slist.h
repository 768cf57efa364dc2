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
  Chain(void* first, size_t size) : first_(first), size_(size) {}

  void* first() const { return first_; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  void Push(void* item) {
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

  // `visit` may take the item's link for its own use.
  void ForEach(auto visit) const {
    for (Chain rest = *this; !rest.empty();) visit(rest.Pop());
  }

  // Hands all items to the stack in one step, keeping their order.
  void MoveTo(SlistHead& stack);

 private:
  void* first_ = nullptr;
  size_t size_ = 0;
};

// Each takes its items in one step.
Chain PopUpTo(SlistHead& stack, size_t limit);
Chain PopAll(SlistHead& stack);

size_t CountSlistItems(const SlistHead& stack);

}  // namespace qel
