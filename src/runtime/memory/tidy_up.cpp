/*
 * Hands the blocks that threads have cached or set aside back to their classes, then compacts each
 * class and trims the spare chunks. ReleaseUnusedChunks does all of it on the calling thread,
 * while tidyup_fastmem shares the classes out to worker threads that it starts on first use and
 * keeps for later runs. Both only try the one lock, so a caller that finds a run under way leaves
 * instead of waiting. That lock also guards g_threads.
 */
#include "runtime/memory/tidy_up.h"

#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/fast_memory.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

#include "platform/immortal.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/log_line.h"
#include "runtime/memory/compaction.h"
#include "runtime/memory/size_classes.h"
#include "runtime/memory/small_blocks.h"
#include "runtime/memory/stash.h"

namespace qel::small_blocks {
namespace {

// Four threads that share out the size classes, and sleep in between.
class TidyUpThreads {
 public:
  ~TidyUpThreads() {
    {
      // The flag changes under the mutex, so a worker that has just tested it and is about to
      // sleep cannot miss the wake-up. A worker that is compacting finishes its class before it
      // sees the flag.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    while (running_ != 0) threads_[--running_].Join();
  }

  // Starts those that are missing; false if one of them still is.
  bool Start() {
    // The count of running threads is also the index of the first missing one. If the third start
    // fails, running_ stays at 2 and the next call resumes with threads_[2].
    while (running_ < threads_.size() && threads_[running_].Start([this] { Work(); }).ok()) {
      ++running_;
    }
    return running_ == threads_.size();
  }

  void CompactAllClasses() {
    std::unique_lock lock(mutex_);
    // Resetting taken_ is what gives the workers something to do. Only one caller at a time may do
    // this, and with no worker running the wait below would not end.
    taken_ = finished_ = 0;
    changed_.notify_all();
    changed_.wait(lock, [this] { return finished_ == kClassCount; });
  }

  bool inherited() const { return process_ != platform::CurrentProcessId(); }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || taken_ < kClassCount; });
      if (stopping_) return;
      const size_t size_class = taken_++;
      // The class number was drawn under the mutex, so no two workers get the same one. The
      // compaction runs without it, or the workers would take turns.
      lock.unlock();
      CompactSmallBlockClass(size_class);
      lock.lock();
      if (++finished_ == kClassCount) changed_.notify_all();
    }
  }

  const uint32_t process_ = platform::CurrentProcessId();
  std::array<platform::Thread, 4> threads_;
  size_t running_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t taken_ = kClassCount;
  size_t finished_ = kClassCount;
  bool stopping_ = false;
};

constinit Immortal<CritSect> g_tidy_up_lock(CritSect::kNotCollected);
constinit TidyUpThreads* g_threads = nullptr;

// A forked child has its parent's object without the threads, and can neither use nor destroy it.
bool HaveThreads() { return g_threads != nullptr && !g_threads->inherited(); }

}  // namespace

void ForgetTidyUpsInForkedChildren() {
  platform::InEveryForkedChild([] { new (&*g_tidy_up_lock) CritSect(CritSect::kNotCollected); });
}

void ReleaseUnusedChunks() {
  const TRY_ENTER_CRITICAL_SECTION guard(&*g_tidy_up_lock);
  if (!guard) return;
  DrainThreadCache();
  ReclaimOtherThreadsBlocks();
  CollectStashes();
  for (size_t size_class = 0; size_class < kClassCount; ++size_class) {
    CompactSmallBlockClass(size_class);
  }
  TrimSpareChunks(Trim::kAll);
}

}  // namespace qel::small_blocks

using namespace qel::small_blocks;

void tidyup_fastmem() {
  // This comes before the lock is tried, so the caller's own cache is emptied even when another
  // tidy-up is running.
  DrainThreadCache();
  const TRY_ENTER_CRITICAL_SECTION guard(&*g_tidy_up_lock);
  if (!guard) return;
  ReclaimOtherThreadsBlocks();
  CollectStashes();
  if (!HaveThreads()) g_threads = new (std::nothrow) TidyUpThreads;
  if (g_threads != nullptr && g_threads->Start()) {
    g_threads->CompactAllClasses();
  } else {
    qel::LogTrace(kMemoryModule, "Big problem is in fastmem!");
  }
  TrimSpareChunks(Trim::kToLimits);
}

bool InitTidyUpMT() { return true; }

bool QuitTidyUpMT() {
  // At exit, a thread that outlives main may still be tidying up.
  const TRY_ENTER_CRITICAL_SECTION guard(&*g_tidy_up_lock);
  if (guard && HaveThreads()) delete std::exchange(g_threads, nullptr);
  return true;
}
