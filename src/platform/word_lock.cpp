#include "platform/word_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qel::platform::word_lock {
namespace {

// Callers take locks between a failed call and their look at errno.
void Futex(Word& word, int operation, uint32_t value) {
  const int callers_error = errno;
  syscall(SYS_futex, &word, operation, value, nullptr);
  errno = callers_error;
}

}  // namespace

void Acquire(Word& word) {
  while (word.exchange(kAwaited, std::memory_order_acquire) != kFree) {
    Futex(word, FUTEX_WAIT_PRIVATE, kAwaited);
  }
}

void WakeOne(Word& word) { Futex(word, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace qel::platform::word_lock
