#include "runtime/memory/stash.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/fault_injection.h"
#include "runtime/memory/size_classes.h"

namespace qel::small_blocks {

struct alignas(64) Stash {
  // Set aside now; others may lower it.
  int64_t bytes() const {
    return put.load(std::memory_order_relaxed) - taken.load(std::memory_order_relaxed);
  }

  std::array<OwnedStack, kClassCount> blocks;
  // What the owner put there and did not take back, and what others took: the owner counts with
  // plain stores, and only the others pay a read-modify-write.
  std::atomic<int64_t> put = 0;
  std::atomic<int64_t> taken = 0;
  std::atomic<int64_t> granted = 0;  // Of the shared budget; at least `bytes`, give or take a run.
  std::atomic<bool> owned = true;
  // Set by a thread that ran short and passed the stash by, cleared by the owner's next use: what a
  // stash holds is taken only once its owner has been seen to leave it alone.
  std::atomic<bool> dozing = false;
  Stash* next = nullptr;  // In the list of every stash, which only grows.
};

namespace {

constexpr int64_t kStashBytes = int64_t{1} << 20;  // A burst of 16,384 blocks of 64 bytes.
constexpr int64_t kAllStashesBytes = int64_t{16} << 20;
constexpr int64_t kGrant = int64_t{128} << 10;

constinit std::atomic<Stash*> g_stashes = nullptr;
constinit std::atomic<int64_t> g_budget_left = kAllStashesBytes;
// One bit for each class of which some stash may hold blocks, so that a thread that runs short
// walks the stashes only when it may find something there.
constinit std::atomic<uint32_t> g_stashed_classes = 0;

// Up to `limit` blocks from the front of the runs that start at `first`. What an owner sets aside
// goes there as runs where the blocks have room for their marks, so that it takes them back without
// walking them.
Chain FrontOfRuns(size_t size_class, void* first, size_t limit) {
  if (!HasRoomForMarks(size_class)) {
    void* last = first;
    size_t count = 1;
    for (; count < limit && LinkOf(last) != nullptr; ++count) last = LinkOf(last);
    return {first, count, last};
  }
  Chain run = MarkedRun(first);
  if (run.size() <= limit) return run;
  const Chain front = run.TakeFront(limit);
  MarkRun(run);
  return front;
}

// All the blocks from `first` on, a run at a time where they carry their marks.
Chain AllFrom(size_t size_class, void* first) {
  size_t count = 0;
  void* last = nullptr;
  for (void* block = first; block != nullptr; block = LinkOf(last)) {
    const Chain run = HasRoomForMarks(size_class) ? MarkedRun(block) : Chain(block, 1, block);
    count += run.size();
    last = run.last();
  }
  return {first, count, last};
}

// In a forked child: stores only a value that changes, so as to copy no page of the parent's for
// nothing.
template <class T>
void StoreIfChanged(std::atomic<T>& stored, T value) {
  if (stored.load(std::memory_order_relaxed) != value) {
    stored.store(value, std::memory_order_relaxed);
  }
}

void WakeUp(Stash& stash) {
  if (stash.dozing.load(std::memory_order_relaxed)) [[unlikely]]
    stash.dozing.store(false, std::memory_order_relaxed);
}

int64_t BytesOf(size_t size_class, const Chain& blocks) {
  return static_cast<int64_t>(blocks.size() * BlockSize(size_class));
}

bool Grant(Stash& stash) {
  if (g_budget_left.fetch_sub(kGrant, std::memory_order_relaxed) < kGrant) {
    g_budget_left.fetch_add(kGrant, std::memory_order_relaxed);
    return false;
  }
  stash.granted.fetch_add(kGrant, std::memory_order_relaxed);
  return true;
}

// Keeps the grants that what is set aside needs, and a spare one for its owner's next batch.
void GiveBackGrants(Stash& stash, int64_t slack) {
  int64_t held = stash.granted.load(std::memory_order_relaxed);
  for (;;) {
    const int64_t bytes = std::max<int64_t>(0, stash.bytes());
    const int64_t needed = (bytes + slack + kGrant - 1) / kGrant * kGrant;
    if (held <= needed) return;
    if (stash.granted.compare_exchange_weak(held, needed, std::memory_order_relaxed)) {
      g_budget_left.fetch_add(held - needed, std::memory_order_relaxed);
      return;
    }
  }
}

// For the owner, which alone stores `put`.
void AddToPut(Stash& stash, int64_t bytes) {
  stash.put.store(stash.put.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

enum class By { kOwner, kOther };

Chain TakeWhole(Stash& stash, size_t size_class, By taker) {
  if (stash.blocks[size_class].empty()) return {};
  Chain blocks = stash.blocks[size_class].PopAll();
  platform::PauseForTest(platform::Moment::kTakingAStash);
  const int64_t bytes = BytesOf(size_class, blocks);
  if (taker == By::kOwner) {
    AddToPut(stash, -bytes);
  } else {
    stash.taken.fetch_add(bytes, std::memory_order_relaxed);
  }
  GiveBackGrants(stash, 0);
  return blocks;
}

void EmptyStash(Stash& stash, By taker) {
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    Chain blocks = TakeWhole(stash, size_class, taker);
    ReturnBlocks(size_class, blocks);
  }
}

}  // namespace

Stash& ClaimStash() {
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    if (!stash->owned.load(std::memory_order_relaxed) && !stash->owned.exchange(true)) {
      return *stash;
    }
  }
  auto* stash = new Stash;
  stash->next = g_stashes.load();
  while (!g_stashes.compare_exchange_weak(stash->next, stash)) {
  }
  return *stash;
}

void ReleaseStash(Stash& stash) {
  EmptyStash(stash, By::kOwner);
  stash.owned = false;
}

Chain TakeAllAside(Stash& stash, size_t size_class) {
  return TakeWhole(stash, size_class, By::kOwner);
}

bool PutAside(Stash& stash, size_t size_class, Chain& blocks) {
  WakeUp(stash);
  const int64_t bytes = BytesOf(size_class, blocks);
  const int64_t after = stash.bytes() + bytes;
  if (after > kStashBytes) return false;
  while (after > stash.granted.load(std::memory_order_relaxed)) {
    if (!Grant(stash)) return false;
  }
  if (HasRoomForMarks(size_class)) MarkRun(blocks);
  stash.blocks[size_class].Push(blocks);
  AddToPut(stash, bytes);
  const uint32_t bit = uint32_t{1} << size_class;
  if ((g_stashed_classes.load(std::memory_order_relaxed) & bit) == 0) {
    g_stashed_classes.fetch_or(bit, std::memory_order_relaxed);
  }
  return true;
}

Chain TakeAside(Stash& stash, size_t size_class, size_t limit) {
  WakeUp(stash);
  if (stash.blocks[size_class].empty()) return {};
  const Chain blocks = stash.blocks[size_class].PopFront(
      [size_class, limit](void* first) { return FrontOfRuns(size_class, first, limit); });
  AddToPut(stash, -BytesOf(size_class, blocks));
  if (stash.granted.load(std::memory_order_relaxed) - stash.bytes() > 2 * kGrant) {
    GiveBackGrants(stash, kGrant);
  }
  return blocks;
}

Chain TakeFromStashes(size_t size_class, size_t limit) {
  const uint32_t bit = uint32_t{1} << size_class;
  if ((g_stashed_classes.load(std::memory_order_relaxed) & bit) == 0) return {};
  // Taking the blocks of a thread that is busy with them would scatter the lines of memory that it
  // works on between threads, and both would write to them.
  bool passed_by = false;
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    if (stash->blocks[size_class].empty()) continue;
    if (stash->owned.load(std::memory_order_relaxed) &&
        !stash->dozing.exchange(true, std::memory_order_relaxed)) {
      passed_by = true;
      continue;
    }
    Chain blocks = TakeWhole(*stash, size_class, By::kOther);
    if (!blocks.empty()) return KeepFrontInOrder(size_class, blocks, limit);
  }
  // An owner that sets blocks aside meanwhile sets the bit again, or keeps them for itself.
  if (!passed_by) g_stashed_classes.fetch_and(~bit, std::memory_order_relaxed);
  return {};
}

void CollectStashes() {
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    EmptyStash(*stash, By::kOther);
  }
}

// The threads that were changing a stash when the process forked left its counts off by what they
// had in hand, so each stash is counted again, a run at a time and without writing to its blocks,
// and holds the grants that its blocks need and no more than one spare.
void ForgetOtherThreads(const Stash* kept) {
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    ListsOf(size_class).takers.store(0, std::memory_order_relaxed);
  }
  int64_t granted = 0;
  uint32_t stashed_classes = 0;
  for (Stash* stash = g_stashes.load(); stash != nullptr; stash = stash->next) {
    StoreIfChanged(stash->owned, stash == kept);
    int64_t bytes = 0;
    for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
      const Chain all = AllFrom(size_class, stash->blocks[size_class].first_in_child());
      if (all.empty()) continue;
      bytes += BytesOf(size_class, all);
      stashed_classes |= uint32_t{1} << size_class;
    }
    StoreIfChanged(stash->put, bytes + stash->taken.load(std::memory_order_relaxed));
    const int64_t needed = (bytes + kGrant - 1) / kGrant * kGrant;
    const int64_t held = stash->granted.load(std::memory_order_relaxed);
    StoreIfChanged(stash->granted, std::clamp(held, needed, needed + kGrant));
    granted += stash->granted.load(std::memory_order_relaxed);
  }
  StoreIfChanged(g_budget_left, kAllStashesBytes - granted);
  StoreIfChanged(g_stashed_classes, stashed_classes);
}

}  // namespace qel::small_blocks
