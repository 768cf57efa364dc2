/*
 * Supplies wall time, process CPU time, lap timers and calendar time. Wall readings come from one
 * shared clock, which counts from its first fine reading unless the coarse clock was chosen. A
 * shared method selects what a statistics reading holds and how it is split, so it must not change
 * between the two. The atomics are relaxed because no other data is published through them.
 */
#include <qeldiag/runtime/time.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/clock.h"

namespace qel {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The one word says which clock is chosen and where it starts, so no reader sees half a change.
class StatisticsClock {
 public:
  void ChooseFine() { origin_.store(kNotStarted, kRelaxed); }
  void ChooseCoarse() { origin_.store(kCoarse, kRelaxed); }

  uint32_t Read() {
    const int64_t now = platform::MonotonicTime().count();
    int64_t origin = origin_.load(kRelaxed);
    // A thread that loses this exchange receives the stored value in `origin`. That may be
    // kCoarse, so the test for it has to follow.
    if (origin == kNotStarted && origin_.compare_exchange_strong(origin, now, kRelaxed)) {
      origin = now;
    }
    if (origin == kCoarse) return static_cast<uint32_t>(platform::SystemUptime().count());
    // Adding half a millisecond rounds to the nearest: 1,499,999 ns gives 1, 1,500,000 ns gives 2.
    return static_cast<uint32_t>(Advance((now - origin + kMillisecond / 2) / kMillisecond));
  }

 private:
  static constexpr int64_t kNotStarted = -1;
  static constexpr int64_t kCoarse = -2;
  static constexpr int64_t kMillisecond = 1'000'000;

  // Returns the larger of `reading` and the latest result, so threads that finish out of order see
  // no step back. A failed exchange reloads `latest`.
  int64_t Advance(int64_t reading) {
    int64_t latest = latest_.load(kRelaxed);
    while (latest < reading) {
      if (latest_.compare_exchange_weak(latest, reading, kRelaxed)) return reading;
    }
    return latest;
  }

  std::atomic<int64_t> origin_{kNotStarted};  // In nanoseconds of the monotonic clock.
  // Wider than the result, which would otherwise stand still for good after 49 days.
  std::atomic<int64_t> latest_{0};
};

constexpr int kHalfBits = 16;
constexpr uint32_t kHalfMask = 0xFFFF;

constinit StatisticsClock statistics_clock;
constinit std::atomic<unsigned> statistics_method{QEL_TIME_WALL};
constinit std::array<std::atomic<uint32_t>, 4> lap_starts{};

}  // namespace
}  // namespace qel

using namespace qel;

uint32_t QelGetTime() { return statistics_clock.Read(); }

int QelSetTimeResol(int resolution) {
  const bool fine = resolution < 2;
  fine ? statistics_clock.ChooseFine() : statistics_clock.ChooseCoarse();
  return fine;
}

uint32_t QelGetTimeCPU() { return static_cast<uint32_t>(platform::ProcessCpuTime().count()); }

void QelSetTimeMethod(unsigned method) { statistics_method.store(method, kRelaxed); }

uint32_t QelGetTime4Stat() {
  switch (statistics_method.load(kRelaxed)) {
    case QEL_TIME_WALL:
      return QelGetTime();
    case QEL_TIME_CPU:
      return QelGetTimeCPU();
    default:
      // CPU 3 and wall 70000 pack to 3 << 16 | 4464.
      return QelGetTimeCPU() << kHalfBits | (QelGetTime() & kHalfMask);
  }
}

uint32_t QelTime4Stat_split(uint32_t time, int part) {
  const bool packed = static_cast<int>(statistics_method.load(kRelaxed)) >= int{QEL_TIME_BOTH};
  if (!packed) return part == 0 ? time : 0;
  if (part == 0) return time & kHalfMask;
  // In a difference, a wall half that wrapped borrows from a CPU half of 0.
  const uint32_t cpu = time >> kHalfBits;
  // With CPU 5 at both ends and wall going from 65530 to 4, the difference is 0xFFFF000A: wall 10,
  // CPU 0.
  return cpu == kHalfMask ? 0 : cpu;
}

uint32_t Elapsed(int timer) {
  // The cast turns a negative timer into a huge index, so one test rejects both ends.
  if (static_cast<size_t>(timer) >= lap_starts.size()) return 0;
  const uint32_t now = QelGetTime();
  return now - lap_starts[timer].exchange(now, kRelaxed);
}

void ftime_r(timeb_r* time) {
  if (!time) return;
  const platform::CalendarTime now = platform::CalendarNow();
  std::memset(time, 0, sizeof *time);
  time->time = now.seconds;
  time->millitm = static_cast<uint16_t>(now.milliseconds);
}

int RmGetnCores() { return platform::CountProcessorCores(); }

uint32_t CountSetBits(uint64_t mask) { return std::popcount(mask); }
