// A lock in one 32-bit word, which starts as 0. Unlike a mutex it has no owner: any thread may
// release it.
#pragma once

#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>

namespace qel::platform::word_lock {

using Word = std::atomic<uint32_t>;

inline constexpr uint32_t kFree = 0;
inline constexpr uint32_t kHeld = 1;
inline constexpr uint32_t kAwaited = 2;  // Held, and a thread may be asleep on it.

// As in the C library's own locks, a process with one thread is spared the atomic instructions.
inline bool TryAcquire(Word& word) {
  if (__libc_single_threaded) {
    if (word.load(std::memory_order_relaxed) != kFree) return false;
    word.store(kHeld, std::memory_order_relaxed);
    return true;
  }
  uint32_t expected = kFree;
  return word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

// Sleeps until it has the lock. The slow path, for when TryAcquire has failed.
void Acquire(Word& word);

void WakeOne(Word& word);

inline void Release(Word& word) {
  if (__libc_single_threaded) {
    word.store(kFree, std::memory_order_relaxed);
  } else if (word.exchange(kFree, std::memory_order_release) == kAwaited) [[unlikely]] {
    WakeOne(word);
  }
}

}  // namespace qel::platform::word_lock
