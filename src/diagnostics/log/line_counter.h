#pragma once

#include <atomic>
#include <chrono>

#include "diagnostics/log/raw_line.h"
#include "platform/clock.h"

namespace qel::diagnostics {

// Numbers and times the lines of a log. Any thread may use it.
class LineCounter {
 public:
  LineStamp Next() { return NextAt(platform::MonotonicTime()); }
  // At a reading of the monotonic clock.
  LineStamp NextAt(std::chrono::nanoseconds now) {
    return {Milliseconds(now) - start_, next_number_++};
  }

  // Goes on where the counter of another process stands.
  void ContinueAt(LineStamp next) {
    start_ = Now() - next.ticks;
    next_number_ = next.number;
  }

 private:
  static uint32_t Now() { return Milliseconds(platform::MonotonicTime()); }
  static uint32_t Milliseconds(std::chrono::nanoseconds time) {
    return static_cast<uint32_t>(time / std::chrono::milliseconds(1));
  }

  std::atomic<uint32_t> start_ = Now();
  std::atomic<uint32_t> next_number_ = 0;
};

}  // namespace qel::diagnostics
