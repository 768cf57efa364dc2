#include "platform/shared_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace qel::platform {
namespace {

void Futex(uint32_t& word, int operation, uint32_t value, const timespec* limit = nullptr) {
  syscall(SYS_futex, &word, operation, value, limit);
}

}  // namespace

void SleepWhile(uint32_t& word, uint32_t value, std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(limit);
  const timespec span = {.tv_sec = seconds.count(), .tv_nsec = (limit - seconds).count()};
  Futex(word, FUTEX_WAIT, value, &span);
}

void SleepWhile(uint32_t& word, uint32_t value) { Futex(word, FUTEX_WAIT, value); }

void WakeOne(uint32_t& word) { Futex(word, FUTEX_WAKE, 1); }

void WakeAll(uint32_t& word) { Futex(word, FUTEX_WAKE, INT_MAX); }

}  // namespace qel::platform
