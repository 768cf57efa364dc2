#pragma once

#include <atomic>
#include <chrono>

#include "diagnostics/log/raw_line.h"
#include "platform/clock.h"

namespace qel::diagnostics {

// Numbers and times the lines of a log. Any thread may use it.
class LineCounter {
 public:
  // Without `with_ticks`, the line's milliseconds are 0: they are read from a clock, which is worth
  // sparing where nothing shows them.
  LineStamp Next(bool with_ticks = true) {
    return {with_ticks ? Now() - start_ : 0, next_number_++};
  }

  // Goes on where the counter of another process stands.
  void ContinueAt(LineStamp next) {
    start_ = Now() - next.ticks;
    next_number_ = next.number;
  }

 private:
  static uint32_t Now() {
    return static_cast<uint32_t>(platform::MonotonicTime() / std::chrono::milliseconds(1));
  }

  std::atomic<uint32_t> start_ = Now();
  std::atomic<uint32_t> next_number_ = 0;
};

}  // namespace qel::diagnostics
