// What the small-block allocator needs of the lock-free stack beyond its exported operations.
#pragma once

#include <qeldiag/runtime/slist.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qel {

class SharedStack;

inline void*& LinkOf(void* item) { return *static_cast<void**>(item); }

// The link of an item that another thread may have taken and be writing to. The result is then
// rubbish, which the caller finds out from a head before using it.
void* PeekAtLink(void* item);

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
    return TakeFrontThrough(end, count);
  }

  // The same, where `end` is known to be the count-th item.
  Chain TakeFrontThrough(void* end, size_t count) {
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
  void MoveTo(SharedStack& stack);

 private:
  void* first_ = nullptr;
  void* last_ = nullptr;  // Null where not known; saves a walk through the chain.
  size_t size_ = 0;
};

// A run is a chain of blocks that carries its end and its length in its blocks, so that whoever
// takes it back needs no walk through it: the second word of its first block holds its last block,
// and that of its last block its length. A run of one block holds its length alone, which no
// block's address can be. Its blocks need room for two words; the first stays the link. Runs pushed
// on a stack one after another by MoveTo stay runs there, the last block of each linking to the
// first of the next.
inline constexpr size_t kSmallestRunBlock = 2 * sizeof(void*);

inline void*& MarkOf(void* block) { return static_cast<void**>(block)[1]; }

// The run is not empty.
inline void MarkRun(const Chain& run) {
  void* last = run.last();
  if (last == nullptr) run.ForEach([&last](void* block) { last = block; });
  MarkOf(run.first()) = last;
  MarkOf(last) = reinterpret_cast<void*>(run.size());
}

inline Chain MarkedRun(void* first) {
  void* const last = MarkOf(first);
  if (last == reinterpret_cast<void*>(1)) return {first, 1, first};
  return {first, reinterpret_cast<size_t>(MarkOf(last)), last};
}

// The allocator's own lists, which any thread may change. The exported head keeps 16 bits for its
// count of pushes, and a pop that waits between reading a link and changing the head can find the
// count come round to where it was, and the head looking unchanged although its link is stale.
// This head counts pushes in all 64 bits of its word, which no process lives to wrap (at one push
// a nanosecond, 584 years). It keeps no count of its items, which would cost every push and pop a
// second read-modify-write.
class SharedStack {
 public:
  constexpr SharedStack() = default;
  SharedStack(const SharedStack&) = delete;
  SharedStack& operator=(const SharedStack&) = delete;

  // Each takes its items in one step.
  Chain PopUpTo(size_t limit);
  Chain PopAll();
  // The first run of a stack that holds runs alone, whole, or none. Any thread may call it.
  Chain PopRun();

  bool empty() const;

 private:
  friend class Chain;

  SlistHead head_ = {};
};

// A stack that one thread owns: it alone pushes, and other threads only take the stack whole. The
// owner takes it whole too, so that it reads no link of an item that it does not own, and puts back
// what it does not keep with a plain store, since nobody can push meanwhile. Nobody pops by reading
// a link, so the head needs no count of pushes, and one word does.
class OwnedStack {
 public:
  constexpr OwnedStack() = default;
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;

  // For the owner. Leaves the chain empty.
  void Push(Chain& items);

  // For the owner: the front part of the items that `keep` chooses (a chain whose last item is
  // known), or none.
  template <class Keep>
  Chain PopFront(Keep keep) {
    void* const first = top_.exchange(nullptr, std::memory_order_acquire);
    if (first == nullptr) return {};
    const Chain kept = keep(first);
    top_.store(std::exchange(LinkOf(kept.last()), nullptr), std::memory_order_release);
    return kept;
  }

  // For anyone.
  Chain PopAll();
  bool empty() const { return top_.load(std::memory_order_relaxed) == nullptr; }

  // For a forked child's one thread: the first item, the others linked behind it, all in place.
  void* first_in_child() const { return top_.load(std::memory_order_relaxed); }

 private:
  std::atomic<void*> top_ = nullptr;
};

// A shared stack that counts its items, for the lists of chunks, which a tidy-up weighs against
// their limits. The count is exact while nobody changes the stack, and off by what others are
// pushing or popping at the moment.
class CountedStack {
 public:
  constexpr CountedStack() = default;

  // Leaves the chain empty.
  void Push(Chain& items) {
    const size_t count = items.size();
    items.MoveTo(stack_);
    size_.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
  }

  Chain PopUpTo(size_t limit) { return Counted(stack_.PopUpTo(limit)); }
  Chain PopAll() { return Counted(stack_.PopAll()); }

  size_t size() const {
    const int64_t size = size_.load(std::memory_order_relaxed);
    return size > 0 ? size : 0;
  }

 private:
  Chain Counted(const Chain& popped) {
    size_.fetch_sub(static_cast<int64_t>(popped.size()), std::memory_order_relaxed);
    return popped;
  }

  SharedStack stack_;
  // Pops may subtract before the pushes that they undo have added.
  std::atomic<int64_t> size_ = 0;
};

}  // namespace qel
