/*
 * Measures an uncontended lock against std::recursive_mutex, and the small-block allocator against
 * malloc and mimalloc. Each heap is a type with static Allocate and Free, which the two allocation
 * templates take as a parameter, so the loops are the same for all three. mimalloc is loaded at
 * run time, and its benchmarks report an error instead of running when it cannot be opened. The
 * allocation benchmarks run with one thread and with four, each thread freeing the blocks it
 * allocated.
 */
#include <dlfcn.h>
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/small_blocks.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/comparison.h"

namespace {

using qel::bench::Compare;

// Locks and malloc take short cuts until a process has had a second thread.
void LeaveSingleThreadedMode(const benchmark::State&) {
  std::thread([] {}).join();
}

void LockCritSect(benchmark::State& state) {
  const QEL_CRITICAL_SECTION lock;
  // The guard is destroyed at the end of each pass, so one iteration is one enter and one leave.
  for (auto _ : state) const ENTER_CRITICAL_SECTION guard(lock);
}

void LockRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) const std::lock_guard guard(mutex);
}

BENCHMARK(LockCritSect)->Setup(LeaveSingleThreadedMode);
BENCHMARK(LockRecursiveMutex)->Setup(LeaveSingleThreadedMode);

constexpr size_t kBlockSize = 32;

struct SmallBlocks {
  static void* Allocate() { return D_alloc_small(kBlockSize); }
  // The size is handed back on release, so it must be the same constant that Allocate used.
  static void Free(void* block) { D_free_small(block, kBlockSize); }
};

struct Malloc {
  static void* Allocate() { return std::malloc(kBlockSize); }
  static void Free(void* block) { std::free(block); }
};

// mimalloc's library defines malloc as well, and linked in it would take over the heap of the whole
// process, and so of the other yardsticks. Opened on its own, it only lends us its functions.
class Mimalloc {
 public:
  // Must have returned true before Allocate or Free is called, as both go through pointers that
  // are null when loading failed.
  static bool Open() { return Functions().allocate != nullptr; }
  static void* Allocate() { return Functions().allocate(kBlockSize); }
  static void Free(void* block) { Functions().free(block); }

 private:
  struct Table {
    void* (*allocate)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
  };

  static const Table& Functions() {
    // Filled once, even when four threads arrive together, because the initialisation of a local
    // static is guarded. The library is never closed, so the pointers stay valid.
    static const Table table = [] {
      Table found;
      // RTLD_LOCAL keeps the library's malloc out of the symbol lookup of the rest of the process.
      void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) return found;
      found.allocate = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
      found.free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
      // Folds both lookups into one test: a non-null allocate means that free was found as well.
      if (found.free == nullptr) found.allocate = nullptr;
      return found;
    }();
    return table;
  }
};

template <class Heap>
bool Skipped(benchmark::State& state) {
  // For the other heaps this block is discarded at compile time and the answer is false.
  if constexpr (std::is_same_v<Heap, Mimalloc>) {
    if (!Mimalloc::Open()) {
      state.SkipWithError("libmimalloc.so.2 cannot be opened");
      return true;
    }
  }
  return false;
}

template <class Heap>
void AllocateOne(benchmark::State& state) {
  if (Skipped<Heap>(state)) return;
  for (auto _ : state) {
    void* block = Heap::Allocate();
    // Lets the pointer escape; otherwise the compiler may drop a malloc and free whose block
    // nobody uses.
    benchmark::DoNotOptimize(block);
    Heap::Free(block);
  }
}

// Far more than a thread keeps at hand, as when a document is built and dropped.
template <class Heap>
void AllocateMany(benchmark::State& state) {
  if (Skipped<Heap>(state)) return;
  // Allocated once per thread, outside the timed loop. The blocks live at the same time, 320,000
  // bytes of them in each thread, and are freed in the order they were allocated.
  std::vector<void*> blocks(10'000);
  for (auto _ : state) {
    for (void*& block : blocks) block = Heap::Allocate();
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks) Heap::Free(block);
  }
}

BENCHMARK(AllocateOne<SmallBlocks>)->Threads(1)->Threads(4);
BENCHMARK(AllocateOne<Malloc>)->Threads(1)->Threads(4);
BENCHMARK(AllocateOne<Mimalloc>)->Threads(1)->Threads(4);
BENCHMARK(AllocateMany<SmallBlocks>)->Threads(1)->Threads(4);
BENCHMARK(AllocateMany<Malloc>)->Threads(1)->Threads(4);
BENCHMARK(AllocateMany<Mimalloc>)->Threads(1)->Threads(4);

// The names carry the suffix that Threads adds, such as "/threads:4", and the template argument as
// it is written in the registration.
const bool compared = Compare({
    {"uncontended enter + leave", "LockCritSect", "std::recursive_mutex", "LockRecursiveMutex",
     1.1},
    {"32-byte allocate + free, 1 thread", "AllocateOne<SmallBlocks>/threads:1", "malloc",
     "AllocateOne<Malloc>/threads:1", 1.2},
    {"32-byte allocate + free, 4 threads", "AllocateOne<SmallBlocks>/threads:4", "malloc",
     "AllocateOne<Malloc>/threads:4", 1.2},
    {"10,000 blocks at a time, 1 thread", "AllocateMany<SmallBlocks>/threads:1", "malloc",
     "AllocateMany<Malloc>/threads:1", 1.0},
    {"10,000 blocks at a time, 4 threads", "AllocateMany<SmallBlocks>/threads:4", "malloc",
     "AllocateMany<Malloc>/threads:4", 1.0},
    {"32-byte allocate + free, 1 thread", "AllocateOne<SmallBlocks>/threads:1", "mimalloc",
     "AllocateOne<Mimalloc>/threads:1", qel::bench::kNoTarget},
    {"32-byte allocate + free, 4 threads", "AllocateOne<SmallBlocks>/threads:4", "mimalloc",
     "AllocateOne<Mimalloc>/threads:4", qel::bench::kNoTarget},
    {"10,000 blocks at a time, 1 thread", "AllocateMany<SmallBlocks>/threads:1", "mimalloc",
     "AllocateMany<Mimalloc>/threads:1", 1.0},
    {"10,000 blocks at a time, 4 threads", "AllocateMany<SmallBlocks>/threads:4", "mimalloc",
     "AllocateMany<Mimalloc>/threads:4", 1.0},
});

}  // namespace
