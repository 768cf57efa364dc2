// Dates as text. Times are seconds since 1970-01-01 00:00:00 UTC. Any thread may call these.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstddef>
#include <cstdint>

// One of the three forms, joined by | with any of the options.
enum time2str_style : int32_t {
  TIME2STR_MINUTES = 0,  // 2024-12-19 10:20
  TIME2STR_DATE = 1,     // 2024-12-19
  TIME2STR_ISO = 2,      // 2024-12-19T10:20:30, and a Z for UTC

  TIME2STR_UTC = 0x1000,   // Instead of local time.
  TIME2STR_DOTS = 0x2000,  // 2024.12.19
};

constexpr time2str_style operator|(time2str_style first, time2str_style second) {
  return static_cast<time2str_style>(int32_t{first} | int32_t{second});
}

// "UNKNOWN" for a time beyond the calendar.
QEL_API buff_of<char> conv_time2str(int64_t time, time2str_style style);

// Reads "Dec 19 2024" or "2024-12-19", with any separators, and then perhaps "T10:20:30", a
// fraction and "Z". Without the Z it is local time; without a time of day, 23:59; parts that the
// time of day lacks are 0. Returns 1 for a text that is no date after 1900, and -1 for a time
// beyond the calendar. The text need not be terminated.
extern "C" QEL_API int64_t conv_str2time(const char* text, size_t length);
