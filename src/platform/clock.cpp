/*
 * Reads the system clocks, converts between seconds and calendar fields, and counts processor
 * cores. Two results are cached: the start of the process, shared by all threads, and the last UTC
 * offset, kept for each thread. ProcessTicks builds on the first and ToWallClock on the second.
 */
#include "platform/clock.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/kernel_file.h"

namespace qel::platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

timespec ReadClock(clockid_t clock) {
  timespec time{};
  clock_gettime(clock, &time);
  return time;
}

nanoseconds ToDuration(timespec time) {
  return std::chrono::seconds(time.tv_sec) + nanoseconds(time.tv_nsec);
}

std::optional<milliseconds> UptimeAtProcessStart() {
  constexpr int kFieldsBetweenNameAndStart = 19;
  std::optional<milliseconds> start;
  ForEachLine("/proc/self/stat", [&](std::string_view line) {
    // The name stands in parentheses and may itself hold blanks and parentheses.
    line.remove_prefix(line.rfind(')') + 1);
    for (int skipped = 0; skipped < kFieldsBetweenNameAndStart && !line.empty();) {
      skipped += !TakeField(line).empty();  // A minus sign reads as an empty field.
    }
    // The start is given in clock ticks: 12345 ticks at 100 per second are 123450 ms. Multiplying
    // first keeps the fraction of a second.
    start = milliseconds(TakeNumber(line, 10) * 1000 / sysconf(_SC_CLK_TCK));
  });
  return start;
}

milliseconds ProcessStart() {
  constexpr int64_t kUnknown = -1;
  static constinit std::atomic<int64_t> known{kUnknown};
  int64_t start = known.load(std::memory_order_relaxed);
  if (start == kUnknown) [[unlikely]] {
    const milliseconds now = SystemUptime();
    // Without a readable start, the present stands in for it. The minimum keeps the start from
    // lying in the future.
    const int64_t found = std::min(UptimeAtProcessStart().value_or(now), now).count();
    // Threads that race here may have found different values. The first one stored wins, and a
    // failed exchange loads it into `start`, so all agree.
    if (known.compare_exchange_strong(start, found, std::memory_order_relaxed)) start = found;
  }
  return milliseconds(start);
}

int64_t UtcOffset(int64_t seconds) {
  static constinit thread_local int64_t known_second = INT64_MIN;
  static constinit thread_local int64_t known_offset = 0;
  // The initial INT64_MIN matches no second that ToWallClock passes on, so a thread's first call
  // always converts.
  if (seconds != known_second) {
    known_offset = ToLocalTime(seconds).value_or(std::tm{}).tm_gmtoff;
    known_second = seconds;
  }
  return known_offset;
}

// A core is counted at the first of the logical processors that share it.
bool IsFirstOfItsCore(int processor) {
  std::array<char, 96> path;
  std::snprintf(path.data(), path.size(),
                "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list", processor);
  bool first = false;
  ForEachLine(path.data(), [&](std::string_view siblings) {
    // The list begins with the lowest number: for "0,4", processor 0 counts and processor 4 does
    // not.
    first = std::cmp_equal(TakeNumber(siblings, 10), processor);
  });
  return first;
}

}  // namespace

nanoseconds MonotonicTime() { return ToDuration(ReadClock(CLOCK_MONOTONIC)); }

milliseconds SystemUptime() {
  return duration_cast<milliseconds>(ToDuration(ReadClock(CLOCK_BOOTTIME)));
}

uint32_t ProcessTicks() {
  // The start is read before the uptime. On a first call it may be the present, and an uptime
  // taken earlier could give a negative difference, which becomes a huge unsigned number.
  const milliseconds start = ProcessStart();
  return static_cast<uint32_t>((SystemUptime() - start).count());
}

milliseconds ProcessCpuTime() {
  return duration_cast<milliseconds>(ToDuration(ReadClock(CLOCK_PROCESS_CPUTIME_ID)));
}

CalendarTime CalendarNow() {
  const timespec now = ReadClock(CLOCK_REALTIME);
  return {now.tv_sec, static_cast<int>(now.tv_nsec / 1'000'000)};
}

std::optional<std::tm> ToUtc(int64_t seconds) {
  std::tm fields{};
  if (!gmtime_r(&seconds, &fields)) return std::nullopt;
  return fields;
}

std::optional<std::tm> ToLocalTime(int64_t seconds) {
  std::tm fields{};
  if (!localtime_r(&seconds, &fields)) return std::nullopt;
  return fields;
}

// timegm normalizes the fields it is given; the copy keeps that from the caller.
int64_t FromUtc(std::tm fields) { return timegm(&fields); }

int64_t FromLocalTime(std::tm fields) { return std::mktime(&fields); }

TimeZone LocalZoneAt(int64_t seconds) {
  const std::tm local = ToLocalTime(seconds).value_or(std::tm{});
  const bool daylight_saving = local.tm_isdst > 0;
  // tm_gmtoff counts seconds east and includes daylight saving. Two hours east in summer gives
  // -120, and adding 60 leaves the -60 of standard time.
  return {static_cast<int>(-local.tm_gmtoff / 60) + (daylight_saving ? 60 : 0), daylight_saving};
}

WallClock ToWallClock(CalendarTime time) {
  using namespace std::chrono;
  constexpr sys_seconds kEarliest = sys_days(year(1) / 1 / 1);
  constexpr sys_seconds kLatest = sys_days(year(10000) / 1 / 1);
  const sys_seconds utc{seconds(time.seconds)};
  // Checked before the offset is added, so extreme inputs never reach the date arithmetic.
  if (utc < kEarliest || utc >= kLatest) return {};

  const sys_seconds local = utc + seconds(UtcOffset(time.seconds));
  // floor rounds towards the past, which keeps the time of day from being negative before 1970:
  // second -1 falls on 1969-12-31 with 86399 seconds, or 23:59:59.
  const sys_days midnight = floor<days>(local);
  const year_month_day date(midnight);
  const int second_of_day = static_cast<int>((local - midnight).count());
  return {.year = static_cast<int>(date.year()),
          .month = static_cast<int>(unsigned{date.month()}),
          .day = static_cast<int>(unsigned{date.day()}),
          .hour = second_of_day / 3600,
          .minute = second_of_day / 60 % 60,
          .second = second_of_day % 60,
          .millisecond = time.milliseconds};
}

int CountProcessorCores() {
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  int cores = 0;
  for (int processor = 0; processor < processors; ++processor) cores += IsFirstOfItsCore(processor);
  // sysconf gives -1 on failure, which the maximum turns into 1.
  return cores > 0 ? cores : static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

}  // namespace qel::platform
