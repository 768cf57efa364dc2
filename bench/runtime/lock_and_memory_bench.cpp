#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/small_blocks.h>

#include <cstdlib>
#include <mutex>
#include <thread>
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
  static void Free(void* block) { D_free_small(block, kBlockSize); }
};

struct Malloc {
  static void* Allocate() { return std::malloc(kBlockSize); }
  static void Free(void* block) { std::free(block); }
};

template <class Heap>
void AllocateOne(benchmark::State& state) {
  for (auto _ : state) {
    void* block = Heap::Allocate();
    benchmark::DoNotOptimize(block);
    Heap::Free(block);
  }
}

// Far more than a thread keeps at hand, as when a document is built and dropped.
template <class Heap>
void AllocateMany(benchmark::State& state) {
  std::vector<void*> blocks(10'000);
  for (auto _ : state) {
    for (void*& block : blocks) block = Heap::Allocate();
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks) Heap::Free(block);
  }
}

BENCHMARK(AllocateOne<SmallBlocks>)->Threads(1)->Threads(4);
BENCHMARK(AllocateOne<Malloc>)->Threads(1)->Threads(4);
BENCHMARK(AllocateMany<SmallBlocks>)->Threads(1)->Threads(4);
BENCHMARK(AllocateMany<Malloc>)->Threads(1)->Threads(4);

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
});

}  // namespace
