// The front of the small-block allocator. Each thread keeps a few free blocks of every size at
// hand, and sets batches of them aside when it frees more, so that a burst of allocations comes
// back to the blocks it freed without touching the shared lists.
//
// Who may use the blocks at hand: their owner, which pushes and pops them without an atomic step,
// and a tidy-up, which takes them while the owner is not using them, so that a thread that waits
// pins none of the chunks that they lie in. A tidy-up stores `reclaiming`, makes every thread pass
// a full barrier, and only then looks at the blocks. The owner's fast paths first store the size
// that they will leave, then read `reclaiming` with no more than a compiler fence between, and
// change the chain last. So either the owner sees `reclaiming` and waits in its slow path until the
// tidy-up is done, or the tidy-up finds the size and the chain apart and leaves them alone, or it
// finds the owner done with them. The size is stored with release, so that a tidy-up that sees it
// sees the head that the fast path before it left. The slow paths mark their use with `in_use`,
// which the tidy-up reads after the barrier. What the tidy-up stores reaches the owner through the
// release of `reclaiming`, and what the owner stores reaches the tidy-up through that of its head
// or flag. A cache is in the list of caches from the moment it is made until its thread ends, and a
// tidy-up walks the list under the lock that guards it.
#include "runtime/memory/small_blocks.h"

#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/small_blocks.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/per_thread.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/word_lock.h"
#include "runtime/log_line.h"
#include "runtime/memory/bulk.h"
#include "runtime/memory/size_classes.h"
#include "runtime/memory/stash.h"

namespace qel::small_blocks {
namespace {

constexpr size_t kBatchSize = 32;
constexpr size_t kCacheLimit = 2 * kBatchSize;  // For each class: 68 KiB in all, at the worst.
// What a thread takes from the shared lists at once, as a run of neighbouring blocks where it can:
// half of this the first time, so that a thread that uses few blocks pins less, and all of it after
// that. Where the runs of two threads meet, the processor that walks up to the end of one fetches
// ahead into the other, whose thread writes there, and both slow down; so the runs are long, and
// four threads that hold 10,000 blocks each meet at a few places rather than at dozens.
constexpr size_t kRunBytes = 256 * 1024;

// The blocks of one class that a thread keeps at hand: a chain that a null link ends.
struct AtHand {
  // For the owner in a slow path.
  Chain Take() {
    const Chain blocks(first.load(std::memory_order_relaxed), size.load(std::memory_order_relaxed),
                       last);
    first.store(nullptr, std::memory_order_relaxed);
    size.store(0, std::memory_order_relaxed);
    return blocks;
  }

  // For the owner in a slow path. The last block's link may lead on to others.
  void Give(const Chain& blocks) {
    last = blocks.last();
    if (last == nullptr) blocks.ForEach([this](void* block) { last = block; });
    if (last != nullptr) LinkOf(last) = nullptr;
    size.store(blocks.size(), std::memory_order_relaxed);
    first.store(blocks.first(), std::memory_order_release);
  }

  // For the owner once a tidy-up has let it go, which may have taken its blocks: the size that it
  // stored meanwhile may be off.
  void Recount() {
    size_t count = 0;
    void* end = nullptr;
    for (void* block = first.load(std::memory_order_relaxed); block != nullptr;
         block = LinkOf(block)) {
      end = block;
      ++count;
    }
    size.store(count, std::memory_order_relaxed);
    last = end;
  }

  // For a tidy-up: all of them, unless the size and the chain disagree, as they do while a fast
  // path is half-way through them, or the head moved meanwhile. A fast path that was under way when
  // the tidy-up began may end while it reads, and hand the head out to be written over; but the
  // next one goes on to the slow path, so the head moves only once, and the blocks behind it stay.
  // Such a fast path may also end while the size is read, and the next one store a size that
  // matches the chain as it was.
  Chain TakeUnlessInUse() {
    void* const head = first.load(std::memory_order_acquire);
    const size_t expected = size.load(std::memory_order_acquire);
    if (head == nullptr || expected == 0) return {};
    void* block = PeekAtLink(head);
    if (first.load(std::memory_order_acquire) != head) return {};
    size_t count = 1;
    void* end = head;
    for (; block != nullptr && count <= expected; block = LinkOf(block)) {
      end = block;
      ++count;
    }
    if (count != expected || first.load(std::memory_order_relaxed) != head) return {};
    first.store(nullptr, std::memory_order_relaxed);
    size.store(0, std::memory_order_relaxed);
    return {head, count, end};
  }

  std::atomic<void*> first = nullptr;
  std::atomic<size_t> size = 0;
  void* last = nullptr;  // For the owner alone; null where not known.
};

struct ThreadCache;

// The list of every thread's cache.
class CacheList {
 public:
  class Guard {
   public:
    Guard() {
      if (!platform::word_lock::TryAcquire(g_lock)) platform::word_lock::Acquire(g_lock);
    }
    Guard(const Guard&) = delete;
    ~Guard() { platform::word_lock::Release(g_lock); }
  };

  static ThreadCache* first() { return g_first; }
  static void Add(ThreadCache& cache);
  static void Remove(ThreadCache& cache);
  // In a forked child: the calling thread's cache, or none, is the only one.
  static void ForgetAllBut(ThreadCache* kept);

 private:
  static constinit inline platform::word_lock::Word g_lock = platform::word_lock::kFree;
  static constinit inline ThreadCache* g_first = nullptr;
};

// On lines of its own, since it changes with every block.
struct alignas(64) ThreadCache {
  ThreadCache() : stash(ClaimStash()) { CacheList::Add(*this); }
  ThreadCache(const ThreadCache&) = delete;
  // What it kept at hand and what it set aside go back together in order of their pages, for the
  // threads that come next: blocks at hand given back alone would split their pages, and two
  // threads would write to the lines where the parts meet. Where they are too few to be sorted, the
  // blocks freed last go first, so that they are the first to be taken again. No tidy-up takes its
  // blocks once it has left the list.
  ~ThreadCache() {
    CacheList::Remove(*this);
    for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
      Chain given_back = AtHandThenAside(size_class);
      if (!given_back.empty()) {
        ReturnInOrder(size_class, given_back, kRunBytes / BlockSize(size_class));
      }
    }
    ReleaseStash(stash);
  }

  Chain AtHandThenAside(size_t size_class) {
    Chain aside = TakeAllAside(stash, size_class);
    Chain at_hand = blocks[size_class].Take();
    if (at_hand.empty()) return aside;
    void* last = at_hand.last();
    if (last == nullptr) at_hand.ForEach([&last](void* block) { last = block; });
    LinkOf(last) = aside.first();
    return {at_hand.first(), at_hand.size() + aside.size(), aside.empty() ? last : aside.last()};
  }

  // What it has set aside stays there.
  void Drain();

  // How many blocks of the class to take from the shared lists next.
  size_t TakeSize(size_t size_class) {
    const size_t bytes = std::exchange(took_before[size_class], true) ? kRunBytes : kRunBytes / 2;
    return bytes / BlockSize(size_class);
  }

  std::atomic<bool> in_use = false;      // Stored by the owner alone, in its slow paths.
  std::atomic<bool> reclaiming = false;  // Stored by a tidy-up alone, under the list's lock.
  std::array<AtHand, kClassCount> blocks;
  std::array<bool, kClassCount> took_before = {};
  Stash& stash;
  ThreadCache* previous = nullptr;  // In the list of caches.
  ThreadCache* next = nullptr;
};

void CacheList::Add(ThreadCache& cache) {
  const Guard guard;
  cache.next = g_first;
  if (g_first != nullptr) g_first->previous = &cache;
  g_first = &cache;
}

void CacheList::Remove(ThreadCache& cache) {
  const Guard guard;
  (cache.previous != nullptr ? cache.previous->next : g_first) = cache.next;
  if (cache.next != nullptr) cache.next->previous = cache.previous;
}

// The other threads' caches stay where they are, as lost as those threads, and a tidy-up that was
// taking the kept one's blocks is gone too.
void CacheList::ForgetAllBut(ThreadCache* kept) {
  g_lock.store(platform::word_lock::kFree, std::memory_order_relaxed);
  g_first = kept;
  if (kept != nullptr) {
    kept->previous = kept->next = nullptr;
    kept->reclaiming.store(false, std::memory_order_relaxed);
  }
}

// The owner's use of its blocks in a slow path, which waits for a tidy-up that is taking them. Like
// the fast paths it stores before it reads, and relies on the tidy-up's barrier for the order.
class OwnersUse {
 public:
  explicit OwnersUse(ThreadCache& cache) : cache_(cache) {
    for (;;) {
      cache.in_use.store(true, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (!cache.reclaiming.load(std::memory_order_acquire)) [[likely]]
        return;
      cache.in_use.store(false, std::memory_order_release);
      while (cache.reclaiming.load(std::memory_order_acquire)) std::this_thread::yield();
    }
  }
  OwnersUse(const OwnersUse&) = delete;
  ~OwnersUse() { cache_.in_use.store(false, std::memory_order_release); }

 private:
  ThreadCache& cache_;
};

void ThreadCache::Drain() {
  const OwnersUse use(*this);
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    Chain given_back = blocks[size_class].Take();
    ReturnBlocks(size_class, given_back);
  }
}

using ThisThreadsCache = platform::PerThread<ThreadCache>;

// A thread that cannot get a cache works on the shared lists, block by block.
ThreadCache* CacheIfPossible() {
  try {
    return &ThisThreadsCache::Get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// For a thread without a cache, or whose blocks of the class are none, or that met a tidy-up.
[[gnu::noinline]] void* RefillAndAllocate(size_t size_class, bool met_tidy_up) {
  ThreadCache* cache = CacheIfPossible();
  if (cache == nullptr) return TakeBlocks(size_class, 1).first();
  const OwnersUse use(*cache);
  AtHand& at_hand = cache->blocks[size_class];
  if (met_tidy_up) at_hand.Recount();
  Chain blocks = at_hand.Take();
  if (blocks.empty()) blocks = TakeAside(cache->stash, size_class, kCacheLimit);
  if (blocks.empty()) {
    blocks = TakeBlocks(size_class, cache->TakeSize(size_class));
    if (blocks.empty()) return nullptr;
    if (blocks.size() > kBatchSize) {
      const Chain front = blocks.TakeFront(kBatchSize);
      if (!PutAside(cache->stash, size_class, blocks)) ReturnBlocks(size_class, blocks);
      blocks = front;
    }
  }
  void* block = blocks.Pop();
  at_hand.Give(blocks);
  return block;
}

// For a thread without a cache, or whose blocks of the class are none or too many, or that met a
// tidy-up.
[[gnu::noinline]] void MakeRoomAndFree(size_t size_class, void* block, bool met_tidy_up) {
  Chain blocks;
  blocks.Push(block);
  if (ThreadCache* cache = CacheIfPossible()) {
    const OwnersUse use(*cache);
    AtHand& at_hand = cache->blocks[size_class];
    if (met_tidy_up) at_hand.Recount();
    Chain kept = at_hand.Take();
    if (kept.size() - 1 < kCacheLimit - 1) {
      kept.PushOnNonEmpty(block);
      return at_hand.Give(kept);
    }
    // A cache keeps the new block and sets its old ones aside, or gives them up.
    at_hand.Give(blocks);
    if (kept.empty() || PutAside(cache->stash, size_class, kept)) return;
    blocks = kept;
  }
  ReturnBlocks(size_class, blocks);
}

// The byte before a text holds the size of its small block, or this.
constexpr uint8_t kOnTheHeap = 0;

}  // namespace

Chain TakeRun(size_t size) {
  const size_t size_class = ClassOf(size);
  return TakeFromRuns(size_class, ChunkLayout(size_class).block_count());
}

void ReturnRun(size_t size, Chain& blocks) { PutRun(ClassOf(size), blocks); }

void DrainThreadCache() {
  if (ThreadCache* cache = ThisThreadsCache::Find()) cache->Drain();
}

// A batch at a time, so that a busy thread waits for no more than one batch.
void ReclaimOtherThreadsBlocks() {
  constexpr size_t kBatch = 32;
  ThreadCache* const own = ThisThreadsCache::Find();
  const CacheList::Guard guard;
  for (ThreadCache* batch = CacheList::first(); batch != nullptr;) {
    ThreadCache* end = batch;
    for (size_t count = 0; end != nullptr && count < kBatch; end = end->next, ++count) {
      if (end != own) end->reclaiming.store(true, std::memory_order_seq_cst);
    }
    const bool fenced = platform::FenceEveryThread();
    platform::PauseForTest(platform::Moment::kTakingOthersBlocks);
    for (ThreadCache* cache = batch; cache != end; cache = cache->next) {
      if (cache == own) continue;
      // Read after the store of `reclaiming` in the order of all sequentially consistent steps.
      if (fenced && !cache->in_use.load(std::memory_order_seq_cst)) {
        for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
          Chain blocks = cache->blocks[size_class].TakeUnlessInUse();
          ReturnBlocks(size_class, blocks);
        }
      }
      cache->reclaiming.store(false, std::memory_order_release);
    }
    batch = end;
  }
}

// What those threads kept at hand is lost to the child; what they set aside is collected by the
// next tidy-up, and their stashes serve the child's new threads.
void ForgetOtherThreadsInForkedChildren() {
  platform::InEveryForkedChild([] {
    ThreadCache* cache = ThisThreadsCache::Find();
    CacheList::ForgetAllBut(cache);
    ForgetOtherThreads(cache != nullptr ? &cache->stash : nullptr);
  });
}

}  // namespace qel::small_blocks

using namespace qel::small_blocks;

void* D_alloc_small(size_t size) {
  const size_t size_class = ClassOf(size);
  if (size_class >= kClassCount) [[unlikely]]
    return size != 0 ? D_RmAlloc(size) : nullptr;
  ThreadCache* cache = ThisThreadsCache::Find();
  if (cache == nullptr) [[unlikely]]
    return RefillAndAllocate(size_class, false);
  AtHand& blocks = cache->blocks[size_class];
  const size_t count = blocks.size.load(std::memory_order_relaxed);
  if (count == 0) [[unlikely]]
    return RefillAndAllocate(size_class, false);
  blocks.size.store(count - 1, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool reclaiming = cache->reclaiming.load(std::memory_order_acquire);
  void* const block = blocks.first.load(std::memory_order_relaxed);
  // A tidy-up that took the blocks left the head null.
  if (reclaiming | (block == nullptr)) [[unlikely]]
    return RefillAndAllocate(size_class, true);
  blocks.first.store(qel::LinkOf(block), std::memory_order_release);
  return block;
}

void D_free_small(void* block, size_t size) {
  const size_t size_class = ClassOf(size);
  if (block == nullptr || size_class >= kClassCount) [[unlikely]] {
    if (size != 0) D_RmFree(block);
    return;
  }
  ThreadCache* cache = ThisThreadsCache::Find();
  if (cache == nullptr) [[unlikely]]
    return MakeRoomAndFree(size_class, block, false);
  AtHand& blocks = cache->blocks[size_class];
  const size_t count = blocks.size.load(std::memory_order_relaxed);
  // One comparison finds both a full chain and an empty one, whose last block is to be noted.
  if (count - 1 >= kCacheLimit - 1) [[unlikely]]
    return MakeRoomAndFree(size_class, block, false);
  blocks.size.store(count + 1, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool reclaiming = cache->reclaiming.load(std::memory_order_acquire);
  void* const first = blocks.first.load(std::memory_order_relaxed);
  if (reclaiming | (first == nullptr)) [[unlikely]]
    return MakeRoomAndFree(size_class, block, true);
  qel::LinkOf(block) = first;
  blocks.first.store(block, std::memory_order_release);
}

char* D_alloc_str(size_t size) {
  if (size == 0) return nullptr;
  const size_t block_size = size < SIZE_MAX ? size + 1 : SIZE_MAX;
  const bool small = block_size < kLargestBlock;
  auto* block = static_cast<char*>(small ? D_alloc_small(block_size) : D_RmAlloc(block_size));
  if (block == nullptr) {
    if (!small) qel::LogFatal(kMemoryModule, "Out of memory in alloc_str");
    return nullptr;
  }
  block[0] = static_cast<char>(small ? block_size : kOnTheHeap);
  return block + 1;
}

void free_str(char* text) {
  if (text == nullptr) return;
  char* block = text - 1;
  if (block[0] == kOnTheHeap) {
    D_RmFree(block);
  } else {
    D_free_small(block, static_cast<uint8_t>(block[0]));
  }
}

void FASTMEM_LOG(const char*, ...) {}
