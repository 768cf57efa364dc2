#include "runtime/memory/slist.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace qel {
namespace {

// Counting pushes makes a pop fail whose first item was taken and put back in the meantime.
constexpr uint64_t kOnePush = uint64_t{1} << 48;
constexpr uint64_t kCountMask = kOnePush - 1;

// The halves may belong to different moments; Replace and IsStill then fail.
SlistHead Read(const SlistHead& head) {
  const uint64_t word = __atomic_load_n(&head.word, __ATOMIC_ACQUIRE);
  return {__atomic_load_n(&head.first, __ATOMIC_ACQUIRE), word};
}

bool IsStill(const SlistHead& head, const SlistHead& seen) {
  const SlistHead now = Read(head);
  return now.first == seen.first && now.word == seen.word;
}

// This builtin is one instruction, where std::atomic would call a support library.
bool Replace(SlistHead& head, SlistHead seen, SlistHead wanted) {
  using Whole [[gnu::may_alias]] = __uint128_t;
  return __sync_bool_compare_and_swap(reinterpret_cast<Whole*>(&head),
                                      std::bit_cast<__uint128_t>(seen),
                                      std::bit_cast<__uint128_t>(wanted));
}

// Another thread may have taken the item and be writing to it. The result is then rubbish, which
// the caller finds out from the head before using it.
__attribute__((no_sanitize("thread"))) void* PeekAtLink(void* item) {
  void* link = *static_cast<void* volatile*>(item);
  std::atomic_thread_fence(std::memory_order_acquire);
  return link;
}

}  // namespace

void Chain::MoveTo(SlistHead& stack) {
  if (empty()) return;
  void* last = last_;
  if (last == nullptr) ForEach([&last](void* item) { last = item; });
  k_interlocked_push_items_slist(&stack, first_, size_, last);
  *this = {};
}

Chain PopUpTo(SlistHead& stack, size_t limit) {
  for (;;) {
    const SlistHead seen = Read(stack);
    if (seen.first == nullptr) return {};
    void* last = nullptr;
    void* rest = seen.first;
    size_t count = 0;
    do {
      last = rest;
      rest = PeekAtLink(rest);
      ++count;
    } while (count < limit && rest != nullptr && IsStill(stack, seen));
    if (Replace(stack, seen, {rest, seen.word - count})) return {seen.first, count, last};
    // Others change the stack faster than it can be walked this far: walk less.
    limit = std::max<size_t>(1, count / 2);
  }
}

Chain PopAll(SlistHead& stack) {
  for (;;) {
    const SlistHead seen = Read(stack);
    if (Replace(stack, seen, {nullptr, seen.word & ~kCountMask})) {
      return {seen.first, seen.word & kCountMask};
    }
  }
}

size_t CountSlistItems(const SlistHead& stack) { return Read(stack).word & kCountMask; }

}  // namespace qel

void k_initialize_slist(SlistHead* head) { *head = {}; }

void* QEL_SLIST_FIRST_ITEM(const SlistHead* head) { return qel::Read(*head).first; }

void* k_interlocked_pop_item_slist(SlistHead* head) { return qel::PopUpTo(*head, 1).first(); }

void* k_interlocked_pop_all_slist(SlistHead* head) { return qel::PopAll(*head).first(); }

void* k_interlocked_push_items_slist(SlistHead* head, void* first, uint64_t count, void* last) {
  for (;;) {
    const SlistHead seen = qel::Read(*head);
    qel::LinkOf(last != nullptr ? last : first) = seen.first;
    if (qel::Replace(*head, seen, {first, seen.word + count + qel::kOnePush})) return seen.first;
  }
}

uint64_t k_interlocked_inc(uint64_t* value, int64_t addend) {
  return std::atomic_ref(*value).fetch_add(addend);
}

uint64_t k_interlocked_max(uint64_t* value, uint64_t floor) {
  const std::atomic_ref stored(*value);
  uint64_t seen = stored.load();
  while (seen < floor && !stored.compare_exchange_weak(seen, floor)) {
  }
  return std::max(seen, floor);
}
