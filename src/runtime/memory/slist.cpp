#include "runtime/memory/slist.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "platform/fault_injection.h"

namespace qel {
namespace {

// The exported head's word holds the number of items in its low 48 bits and counts pushes in the
// high 16. Counting pushes makes a pop fail whose first item was taken and put back meanwhile.
constexpr uint64_t kOnePush = uint64_t{1} << 48;
constexpr uint64_t kCountMask = kOnePush - 1;

struct ExportedWord {
  static uint64_t AfterPush(uint64_t word, uint64_t count) { return word + count + kOnePush; }
  static uint64_t AfterPop(uint64_t word, uint64_t count) { return word - count; }
  static uint64_t Emptied(uint64_t word) { return word & ~kCountMask; }
};

// That of SharedStack counts pushes only.
struct OwnWord {
  static uint64_t AfterPush(uint64_t word, uint64_t) { return word + 1; }
  static uint64_t AfterPop(uint64_t word, uint64_t) { return word; }
  static uint64_t Emptied(uint64_t word) { return word; }
};

// The halves may belong to different moments; Replace and IsStill then fail. Sequentially
// consistent, so that the small-block allocator can tell whether a pop may still be reading links
// in a chunk that it frees.
SlistHead Read(const SlistHead& head) {
  const uint64_t word = __atomic_load_n(&head.word, __ATOMIC_SEQ_CST);
  return {__atomic_load_n(&head.first, __ATOMIC_SEQ_CST), word};
}

bool IsStill(const SlistHead& head, const SlistHead& seen) {
  const SlistHead now = Read(head);
  return now.first == seen.first && now.word == seen.word;
}

// This builtin is one instruction, where std::atomic would call a support library. It orders as a
// sequentially consistent read-modify-write.
bool Replace(SlistHead& head, SlistHead seen, SlistHead wanted) {
  using Whole [[gnu::may_alias]] = __uint128_t;
  return __sync_bool_compare_and_swap(reinterpret_cast<Whole*>(&head),
                                      std::bit_cast<__uint128_t>(seen),
                                      std::bit_cast<__uint128_t>(wanted));
}

__attribute__((no_sanitize("thread"))) void* PeekAtWord(void* item, size_t word) {
  void* value = static_cast<void* volatile*>(item)[word];
  std::atomic_thread_fence(std::memory_order_acquire);
  return value;
}

}  // namespace

void* PeekAtLink(void* item) { return PeekAtWord(item, 0); }

namespace {

// The last item links to nothing, which ends the count.
Chain ChainFrom(void* first) {
  void* last = nullptr;
  size_t count = 0;
  for (void* item = first; item != nullptr; item = LinkOf(item)) {
    last = item;
    ++count;
  }
  return {first, count, last};
}

template <class Word>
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
    platform::PauseForTest(platform::Moment::kBeforeTakingBlocks);
    if (Replace(stack, seen, {rest, Word::AfterPop(seen.word, count)})) {
      return {seen.first, count, last};
    }
    // Others change the stack faster than it can be walked this far: walk less.
    limit = std::max<size_t>(1, count / 2);
  }
}

template <class Word>
void* PopAll(SlistHead& stack) {
  for (;;) {
    const SlistHead seen = Read(stack);
    if (Replace(stack, seen, {nullptr, Word::Emptied(seen.word)})) return seen.first;
  }
}

template <class Word>
void* PushItems(SlistHead& stack, void* first, uint64_t count, void* last) {
  for (;;) {
    const SlistHead seen = Read(stack);
    LinkOf(last != nullptr ? last : first) = seen.first;
    if (Replace(stack, seen, {first, Word::AfterPush(seen.word, count)})) return seen.first;
  }
}

}  // namespace

void Chain::MoveTo(SharedStack& stack) {
  if (empty()) return;
  void* last = last_;
  if (last == nullptr) ForEach([&last](void* item) { last = item; });
  PushItems<OwnWord>(stack.head_, first_, size_, last);
  *this = {};
}

Chain SharedStack::PopUpTo(size_t limit) { return qel::PopUpTo<OwnWord>(head_, limit); }

Chain SharedStack::PopAll() { return ChainFrom(qel::PopAll<OwnWord>(head_)); }

// The marks of the first run are read only while its first block is seen on top, and the head's
// count of pushes tells whether the block went and came back meanwhile.
Chain SharedStack::PopRun() {
  for (;;) {
    const SlistHead seen = Read(head_);
    if (seen.first == nullptr) return {};
    void* const end = PeekAtWord(seen.first, 1);
    if (!IsStill(head_, seen)) continue;
    const bool alone = end == reinterpret_cast<void*>(1);
    void* const last = alone ? seen.first : end;
    const size_t count = alone ? 1 : reinterpret_cast<size_t>(PeekAtWord(last, 1));
    void* const rest = PeekAtLink(last);
    platform::PauseForTest(platform::Moment::kBeforeTakingBlocks);
    if (Replace(head_, seen, {rest, OwnWord::AfterPop(seen.word, count)})) {
      return {seen.first, count, last};
    }
  }
}

bool SharedStack::empty() const { return Read(head_).first == nullptr; }

// Others only take the stack whole, and cannot make the head that it saw come back meanwhile.
void OwnedStack::Push(Chain& items) {
  if (items.empty()) return;
  void* last = items.last();
  if (last == nullptr) items.ForEach([&last](void* item) { last = item; });
  void* seen = top_.load(std::memory_order_relaxed);
  do {
    LinkOf(last) = seen;
  } while (!top_.compare_exchange_weak(seen, items.first(), std::memory_order_release,
                                       std::memory_order_relaxed));
  items = {};
}

Chain OwnedStack::PopAll() { return ChainFrom(top_.exchange(nullptr, std::memory_order_acquire)); }

}  // namespace qel

void k_initialize_slist(SlistHead* head) { *head = {}; }

void* QEL_SLIST_FIRST_ITEM(const SlistHead* head) { return qel::Read(*head).first; }

void* k_interlocked_pop_item_slist(SlistHead* head) {
  return qel::PopUpTo<qel::ExportedWord>(*head, 1).first();
}

void* k_interlocked_pop_all_slist(SlistHead* head) { return qel::PopAll<qel::ExportedWord>(*head); }

void* k_interlocked_push_items_slist(SlistHead* head, void* first, uint64_t count, void* last) {
  return qel::PushItems<qel::ExportedWord>(*head, first, count, last);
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
