/*
 * Exercises the wall and processor clocks, the lap timers, the packed statistics time and the
 * calendar reading. The threads share one clock, which a change of its resolution may restart, so
 * some tests first wait until it has moved on, to tell a true reading from a fresh zero.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

void WaitUntilClockShows(uint32_t time) {
  while (QelGetTime() < time) std::this_thread::yield();
}

TEST(Time, FineClockNeverGoesBackwardsWhileOthersRestartIt) {
  WaitUntilClockShows(3);
  std::vector<std::jthread> threads;
  for (int timer = 0; timer < 4; ++timer) {
    threads.emplace_back([timer] {
      // The clock already shows 3, so a restart that put it back to zero would fail the first
      // comparison.
      uint32_t previous = 3;
      for (int i = 0; i < 20'000; ++i) {
        if (i % 5000 == 0) QelSetTimeResol(1);
        QelSetTimeMethod(QEL_TIME_WALL);
        Elapsed(timer);
        const uint32_t now = QelGetTime4Stat();
        ASSERT_GE(now, previous);
        previous = now;
      }
    });
  }
}

TEST(Time, FineClockCountsFromItsFirstReadingAndCoarseOneFromBoot) {
  EXPECT_EQ(QelGetTime(), 0u);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  EXPECT_EQ(QelSetTimeResol(10), 0);
  // The conversion to 32 signed bits takes the difference modulo 2^32, so it stays small even when
  // the millisecond count has wrapped, about 49.7 days after boot.
  const auto drift = static_cast<int32_t>(QelGetTime() - static_cast<uint64_t>(uptime * 1000));
  EXPECT_NEAR(drift, 0, 180'000);
  EXPECT_EQ(QelSetTimeResol(1), 1);
  EXPECT_EQ(QelGetTime(), 0u);
}

TEST(Time, LapsAddUp) {
  WaitUntilClockShows(2);
  const uint32_t first = Elapsed(3);
  EXPECT_GE(first, 2u);
  WaitUntilClockShows(first + 2);
  const uint32_t second = Elapsed(3);
  EXPECT_GE(second, 2u);
  EXPECT_LE(first + second, QelGetTime());
  EXPECT_EQ(Elapsed(4), 0u);
  EXPECT_EQ(Elapsed(-1), 0u);
}

TEST(Time, StatisticsTimePacksBothClocks) {
  EXPECT_EQ(QelTime4Stat_split(0x12345678, 0), 0x12345678u);
  EXPECT_EQ(QelTime4Stat_split(0x12345678, 1), 0u);

  while (QelGetTimeCPU() < 5) continue;
  QelSetTimeMethod(QEL_TIME_BOTH);
  const uint32_t packed = QelGetTime4Stat();
  EXPECT_EQ(QelTime4Stat_split(packed, 0), 0u);
  EXPECT_GE(QelTime4Stat_split(packed, 1), 5u);
  EXPECT_LE(QelTime4Stat_split(packed, 1), QelGetTimeCPU());
  EXPECT_EQ(QelTime4Stat_split(0xFFFF0001, 1), 0u);
}

TEST(Time, CalendarAndCores) {
  using namespace std::chrono;
  timeb_r now{-1, 9999, 1, 1};
  // Rounded down to the millisecond, the precision of the result; otherwise a reading within the
  // same millisecond could seem to lie before this one.
  const auto before = floor<milliseconds>(system_clock::now());
  ftime_r(&now);
  const auto read = sys_seconds(seconds(now.time)) + milliseconds(now.millitm);
  EXPECT_TRUE(before <= read && read <= system_clock::now());
  EXPECT_EQ(now.timezone | now.dstflag, 0);
  ftime_r(nullptr);

  EXPECT_GE(RmGetnCores(), 1);
  EXPECT_LE(RmGetnCores(), sysconf(_SC_NPROCESSORS_CONF));
  // Bits 63, 32, 1 and 0 are set; a count of the low 32 bits alone would give 2.
  EXPECT_EQ(CountSetBits(0x8000000100000003), 4u);
}

}  // namespace
