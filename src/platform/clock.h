// Clocks, the calendar and the processors. Any thread may call anything here.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace qel::platform {

// The finest clock that never goes backwards; only differences mean anything.
std::chrono::nanoseconds MonotonicTime();

// Wall time since the system started, suspensions included.
std::chrono::milliseconds SystemUptime();

// Wall milliseconds since the process started; they wrap after 49 days.
uint32_t ProcessTicks();

// Kernel and user time of all the process's threads.
std::chrono::milliseconds ProcessCpuTime();

struct CalendarTime {
  int64_t seconds;  // Since 1970-01-01 00:00:00 UTC.
  int milliseconds;
};

CalendarTime CalendarNow();

// Nothing for a time whose year std::tm cannot hold.
std::optional<std::tm> ToUtc(int64_t seconds);
std::optional<std::tm> ToLocalTime(int64_t seconds);

// Fields beyond their range carry over into the next; -1 for a time that cannot be represented.
int64_t FromUtc(std::tm fields);
int64_t FromLocalTime(std::tm fields);

struct TimeZone {
  int minutes_west;  // Of its standard time, from UTC.
  bool daylight_saving;
};

// The local one at that time. Takes a process-wide lock.
TimeZone LocalZoneAt(int64_t seconds);

// What a clock on the wall shows. Months and days count from 1.
struct WallClock {
  int year, month, day;
  int hour, minute, second, millisecond;
};

// Local time for those who ask often, such as log lines: a thread consults the time zone, which
// takes a process-wide lock, only when the second changes. All zero beyond the years 1 to 9999.
WallClock ToWallClock(CalendarTime time);

// Physical cores, at least 1. Where the system hides its topology, the logical processors.
int CountProcessorCores();

}  // namespace qel::platform
