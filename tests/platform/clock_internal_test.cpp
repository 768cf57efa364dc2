/*
 * Compares ToWallClock with ToLocalTime field by field around changes of the local calendar, and
 * checks that ProcessTicks does not start at its first call.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace qel::platform;

TEST(Clock, WallClockFollowsTheTimeZoneAcrossItsChanges) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // Before 1970, into a leap day, into and out of summer time.
  for (const int64_t change : {-3600, 1709161200, 1711846800, 1729990800}) {
    // For example, 1711846800 is 01:00 UTC on 31 March 2024: one second earlier the clock shows
    // 01:59:59, at the change 03:00:00.
    for (const int64_t seconds : {change - 1, change, change}) {
      const std::tm expected = *ToLocalTime(seconds);
      const WallClock shown = ToWallClock({seconds, 7});
      EXPECT_EQ((std::array{shown.year - 1900, shown.month - 1, shown.day, shown.hour, shown.minute,
                            shown.second, shown.millisecond}),
                (std::array{expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour,
                            expected.tm_min, expected.tm_sec, 7}));
    }
  }
  // The year of so late a time does not fit tm_year; 0 is expected in its place.
  EXPECT_EQ(ToWallClock({INT64_MAX, 0}).year, 0);
}

TEST(Clock, ProcessTicksCountFromBeforeTheirFirstUse) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(ProcessTicks(), 30u);
  EXPECT_LT(ProcessTicks(), 180'000u);  // The test's own time limit.
}

}  // namespace
