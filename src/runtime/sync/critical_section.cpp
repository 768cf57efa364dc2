#include <qeldiag/runtime/critical_section.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/lock_annotations.h"
#include "platform/per_thread.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/word_lock.h"
#include "runtime/sync/lock_registry.h"

namespace word_lock = qel::platform::word_lock;

namespace {

constexpr int kMisuseStatus = 42;
constexpr auto kTimeForExitWork = std::chrono::seconds(3);

// A holder is known by a serial number. A thread id would not do: the next thread to start inherits
// the standard library's id of one that has ended, and the system's id changes in a forked child.
constexpr uint64_t kNobody = 0;
constexpr uint64_t kUnnumbered = ~uint64_t{0};
constinit thread_local uint64_t t_serial = kUnnumbered;
constinit thread_local uint64_t t_thread = 0;

uint64_t Bits(std::thread::id thread) { return std::bit_cast<uint64_t>(thread); }

// The system's ids of threads that are ending, each in a slot of its own. A thread that exits the
// process is one from the start of the exit, before any exit handler, to the end; any other only
// for the moment between its thread_local destructors and its thread-specific ones, which an exit
// does not run. A slot is taken only when free, since an exit may end many threads of its own.
constexpr uint32_t kEndingSlots = 64;
constinit std::atomic<uint32_t> g_ending[kEndingSlots] = {};

uint32_t IdOf(void* id) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id)); }

// The others leave their slots in a moment, unless they have been forked away.
void NoteEnding(void* id) {
  for (uint32_t slot = IdOf(id) % kEndingSlots;; slot = (slot + 1) % kEndingSlots) {
    uint32_t ending = g_ending[slot];
    if (ending != 0 && !qel::platform::IsOwnThread(ending)) {
      g_ending[slot].compare_exchange_strong(ending, 0);
      ending = 0;
    }
    if (ending == 0 && g_ending[slot].compare_exchange_strong(ending, IdOf(id))) return;
    if (slot == IdOf(id) % kEndingSlots) std::this_thread::yield();
  }
}

void ForgetEnding(void* id) {
  for (std::atomic<uint32_t>& slot : g_ending) {
    uint32_t expected = IdOf(id);
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Only a thread that uses a lock can be seen exiting.
void WatchThisThreadsEnd() {
  static const qel::platform::ThreadEndHook ended(ForgetEnding);
  void* const id = reinterpret_cast<void*>(uintptr_t{qel::platform::CurrentThreadId()});
  if (qel::platform::OnThisThreadsEnd(NoteEnding, id)) ended.Arm(id);
}

// An exit on another thread runs the exit handlers, and would run them twice, side by side, with
// ours. So we wait for it to end the process, or for the ending thread to be gone. A forked child
// may have copied the id of a thread that it does not have. An exit that does not end within the
// time for exit work waits for something that will not come, maybe a lock that we hold: then the
// process ends at once, with no more handlers.
void AwaitOthersEnd() {
  const uint32_t self = qel::platform::CurrentThreadId();
  constexpr auto kLookAgain = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kTimeForExitWork;
  while (std::ranges::any_of(g_ending, [self](const std::atomic<uint32_t>& id) {
    const uint32_t ending = id;
    return ending != 0 && ending != self && qel::platform::IsOwnThread(ending);
  })) {
    if (std::chrono::steady_clock::now() >= deadline) std::_Exit(kMisuseStatus);
    std::this_thread::sleep_for(kLookAgain);
  }
}

[[gnu::cold, gnu::noinline]] void NumberThisThread() {
  static constinit std::atomic<uint64_t> last_serial = kNobody;
  t_serial = ++last_serial;
  t_thread = Bits(std::this_thread::get_id());
  WatchThisThreadsEnd();
}

// Set on the thread that runs the exit work of a misuse.
constinit thread_local bool t_exiting = false;

// Exit work may need a lock that will now never be left, so it runs against a deadline. Only the
// first misuser runs it, and only once: a misuser on another thread waits for the process to end,
// and one that the exit work itself commits is passed over, so the rest of that work still runs.
[[gnu::cold, gnu::noinline]] void ExitForMisuse() {
  static constinit std::atomic<bool> exiting = false;
  if (t_exiting) return;
  AwaitOthersEnd();
  if (exiting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(kTimeForExitWork);
  }
  t_exiting = true;
  qel::platform::Thread deadline;
  const qel::platform::Status started = deadline.Start([] {
    std::this_thread::sleep_for(kTimeForExitWork);
    std::_Exit(kMisuseStatus);
  });
  if (!started.ok()) std::_Exit(kMisuseStatus);
  std::fflush(nullptr);
  std::exit(kMisuseStatus);
}

}  // namespace

CritSect::~CritSect() {
  if (ever_collected_) qel::ForgetLock(this);
  ReleaseFor(holder_.load(std::memory_order_acquire));
  if (!ever_seized_) qel::platform::AnnotateLockDestroyed(this);
}

inline void CritSect::BecomeHolder(bool only_tried) {
  if (t_serial == kUnnumbered) NumberThisThread();
  // The sanitizer cannot follow a lock once it was taken from its holder.
  if (!ever_seized_) qel::platform::AnnotateLocked(this, only_tried);
  depth_ = 1;
  last_thread_.store(t_thread, std::memory_order_relaxed);
  holder_.store(t_serial, std::memory_order_release);
}

void CritSect::Enter() {
  if (holder_.load(std::memory_order_relaxed) == t_serial) {
    ++depth_;
    return;
  }
  if (!word_lock::TryAcquire(word_)) [[unlikely]]
    word_lock::Acquire(word_);
  BecomeHolder(/*only_tried=*/false);
}

bool CritSect::TryEnter() {
  if (holder_.load(std::memory_order_relaxed) == t_serial) {
    ++depth_;
    return true;
  }
  if (!word_lock::TryAcquire(word_)) return false;
  BecomeHolder(/*only_tried=*/true);
  return true;
}

void CritSect::Leave() {
  if (holder_.load(std::memory_order_relaxed) != t_serial || depth_ < 1) [[unlikely]]
    return ExitForMisuse();
  if (--depth_ != 0) return;
  holder_.store(kNobody, std::memory_order_relaxed);
  if (!ever_seized_) qel::platform::AnnotateUnlocking(this);
  word_lock::Release(word_);
}

void CritSect::UnlockAll(std::thread::id thread) {
  // In this order: whoever shows as the holder has already left its id.
  const uint64_t holder = holder_.load(std::memory_order_acquire);
  if (WasLastEnteredBy(thread)) ReleaseFor(holder);
}

void CritSect::ReleaseFor(uint64_t holder) {
  if (holder == kNobody || !holder_.compare_exchange_strong(holder, kNobody)) return;
  if (holder != t_serial) ever_seized_ = true;
  if (!ever_seized_) qel::platform::AnnotateUnlocking(this);
  word_lock::Release(word_);
}

bool CritSect::WasLastEnteredBy(std::thread::id thread) const {
  return last_thread_.load(std::memory_order_relaxed) == Bits(thread);
}

QEL_CRITICAL_SECTION::~QEL_CRITICAL_SECTION() {
  delete lock_;
  // Volatile, or the compiler drops a store into an object that is about to die.
  static_cast<CritSect* volatile&>(lock_) = nullptr;
}

void kQelInitCS(CritSect** lock) { kQelInitCSEx(lock, false); }

void kQelInitCSEx(CritSect** lock, bool not_collected) { *lock = new CritSect(not_collected); }

void kQelDeleteCS(CritSect* lock) { delete lock; }

void kQelEnterCS(CritSect* lock) {
  if (lock != nullptr) lock->Enter();
}

void kQelLeaveCS(CritSect* lock) {
  if (lock != nullptr) lock->Leave();
}

int kQelTryEnterCS(CritSect* lock) { return lock == nullptr || lock->TryEnter(); }

void really_try() {}
