// Waiters are woken under the mutex, because one that gets through may close the object at once.
#include <qeldiag/runtime/semaphore.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace R_w32 {

struct R_Semaphore {
  // How many waits can still pass without blocking.
  uint32_t count;
  std::mutex mutex = {};
  std::condition_variable changed = {};
};

struct R_Event {
  // Decides whether a signal stays until it is reset or is used up by the first wait that gets
  // through.
  const bool manual_reset;
  bool signalled;
  std::mutex mutex = {};
  std::condition_variable changed = {};
};

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// Needs the lock held, and `ready` runs under it. The result is what `ready` last said, so a
// wake-up without cause does not count, and a condition met just at the time limit does. With 0 it
// tests once and does not sleep.
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               uint32_t milliseconds, auto ready) {
  if (milliseconds == 0) return ready();
  if (milliseconds != kNoLimit) {
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  changed.wait(lock, ready);
  return true;
}

}  // namespace

R_Semaphore* R_CreateSemaphore(void*, int, int maximum, const char*) {
  return new R_Semaphore{.count = static_cast<uint32_t>(maximum)};
}

uint32_t R_WaitForSingleObjectEx(R_Semaphore* semaphore, int milliseconds, bool) {
  std::unique_lock lock(semaphore->mutex);
  // -1 converts to kNoLimit and waits for as long as it takes. Anything lower only polls; without
  // the test, -5 would become a wait of 4294967291 ms.
  const uint32_t limit = milliseconds < -1 ? 0 : milliseconds;
  if (!WaitUntil(semaphore->changed, lock, limit, [&] { return semaphore->count != 0; })) {
    return kWaitTimedOut;
  }
  // Still under the mutex that covered the test, so two waiters cannot both take the last unit and
  // wrap the count.
  --semaphore->count;
  return kWaitSignalled;
}

bool R_ReleaseSemaphore(R_Semaphore* semaphore, int, int*) {
  const std::lock_guard lock(semaphore->mutex);
  ++semaphore->count;
  semaphore->changed.notify_one();
  return true;
}

void R_CloseHandle(R_Semaphore* semaphore) { delete semaphore; }

R_Event* R_CreateEvent(bool manual_reset, bool signalled) {
  return new R_Event{.manual_reset = manual_reset, .signalled = signalled};
}

void R_SetEvent(R_Event* event) {
  const std::lock_guard lock(event->mutex);
  event->signalled = true;
  // A manual event stays signalled, so every waiter can pass; otherwise the first one through
  // clears it, and waking more would be wasted.
  if (event->manual_reset) {
    event->changed.notify_all();
  } else {
    event->changed.notify_one();
  }
}

void R_ResetEvent(R_Event* event) {
  const std::lock_guard lock(event->mutex);
  // A waiter that was woken but has not yet got the mutex back finds the flag cleared and goes on
  // waiting.
  event->signalled = false;
}

uint32_t R_WaitForSingleObject(R_Event* event, uint32_t milliseconds) {
  std::unique_lock lock(event->mutex);
  if (!WaitUntil(event->changed, lock, milliseconds, [&] { return event->signalled; })) {
    return kWaitTimedOut;
  }
  // Signals do not add up: two sets before a wait let only one waiter through.
  if (!event->manual_reset) event->signalled = false;
  return kWaitSignalled;
}

void R_CloseHandle(R_Event* event) { delete event; }

std::thread::id R_GetCurrentThreadId() { return std::this_thread::get_id(); }

}  // namespace R_w32
