// Millisecond clocks for timing statistics, the calendar time and the number of processor cores.
// Any thread may call any of these.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>

struct timeb_r {
  int64_t time;  // Seconds since 1970-01-01 00:00:00 UTC.
  uint16_t millitm;
  int16_t timezone;  // Always 0.
  int16_t dstflag;   // Always 0.
};

// What QelGetTime4Stat reads.
inline constexpr unsigned QEL_TIME_WALL = 0;
inline constexpr unsigned QEL_TIME_CPU = 1;
inline constexpr unsigned QEL_TIME_BOTH = 2;  // The low 16 bits of each, CPU time in the high half.

extern "C" {

// Wall milliseconds. The fine clock, in use at first, counts from its first reading and never goes
// backwards; the coarse one counts from the start of the system.
QEL_API uint32_t QelGetTime();

// A resolution below 2 ms chooses the fine clock and returns 1. Its count starts anew, and
// QelGetTime stands still until that passes the last result. Any other chooses the coarse clock and
// returns 0.
QEL_API int QelSetTimeResol(int resolution);

// The process's kernel and user time in milliseconds.
QEL_API uint32_t QelGetTimeCPU();

// One of the QEL_TIME_ methods, for the whole process; QEL_TIME_WALL at first.
QEL_API void QelSetTimeMethod(unsigned method);
QEL_API uint32_t QelGetTime4Stat();

// Takes apart a QelGetTime4Stat value, or a difference of two. Under QEL_TIME_BOTH part 0 is the
// wall time and any other the CPU time; otherwise part 0 is the whole value and any other is 0.
QEL_API uint32_t QelTime4Stat_split(uint32_t time, int part);

// The milliseconds of QelGetTime since the last call for this lap timer, 0 to 3; 0 for any other.
QEL_API uint32_t Elapsed(int timer);

// Stores the calendar time; does nothing for null.
QEL_API void ftime_r(timeb_r* time);

// Physical cores, not logical processors.
QEL_API int RmGetnCores();

QEL_API uint32_t CountSetBits(uint64_t mask);

}  // extern "C"
