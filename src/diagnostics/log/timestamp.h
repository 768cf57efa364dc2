/*
 * Turns the current calendar time into text, zero-padded so that each four-digit year gives the
 * same 19 characters.
 */
#pragma once

#include <string>

#include "platform/clock.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {

// The local time, as in "2024-12-19 10:20:30".
inline std::string LocalTimestamp() {
  // Read once, so that date and time belong to the same moment.
  const platform::WallClock now = platform::ToWallClock(platform::CalendarNow());
  return Format("%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
}

}  // namespace qel::diagnostics
