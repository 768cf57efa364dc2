/*
 * Checks the conversion between seconds since 1970 and text in both directions, under a fixed time
 * zone that the fixture sets for each test. Readings are compared by writing them back in UTC, so
 * the second test rests on the writer that the first one checks.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace {

constexpr int64_t kMoment = 1734603630;  // 2024-12-19 10:20:30 UTC.

class TimeText : public testing::Test {
 protected:
  TimeText() {
    // CET is one hour ahead of UTC, and two in summer, from the last Sunday of March to the last
    // of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

TEST_F(TimeText, WritesEachStyle) {
  EXPECT_STREQ(conv_time2str(kMoment, TIME2STR_MINUTES), "2024-12-19 11:20");
  EXPECT_STREQ(conv_time2str(kMoment, TIME2STR_ISO), "2024-12-19T11:20:30");
  EXPECT_STREQ(conv_time2str(0, TIME2STR_ISO | TIME2STR_UTC), "1970-01-01T00:00:00Z");
  EXPECT_STREQ(conv_time2str(0, TIME2STR_UTC | TIME2STR_DOTS), "1970.01.01 00:00");
  EXPECT_STREQ(conv_time2str(0, time2str_style{0x102}), "1970-01-01");
  EXPECT_STREQ(conv_time2str(INT64_MAX, TIME2STR_DATE), "UNKNOWN");
}

TEST_F(TimeText, ReadsDatesAndTimesOfDay) {
  // A date without a time of day is read as 23:59 local time, which is 22:59 UTC in winter.
  // February 30 runs on into March 1. The last text ends after nine characters, so its day is 1,
  // not 19.
  const std::pair<std::string_view, const char*> cases[] = {
      {"Dec 19 2024", "2024-12-19T22:59:00Z"},
      {"Jul  4\t2024 12:00:00", "2024-07-04T10:00:00Z"},
      {"2024/12.19 10:20:30.5", "2024-12-19T09:20:30Z"},
      {"2024-12-19T10:20:30.123456789012345678901Z!", "2024-12-19T10:20:30Z"},
      {"2024-12-19T10", "2024-12-19T09:00:00Z"},
      {"2024-02-30", "2024-03-01T22:59:00Z"},
      {"1901-01-01T00:00:00Z", "1901-01-01T00:00:00Z"},
      {std::string_view("2024-12-19", 9), "2024-12-01T22:59:00Z"},
  };
  for (const auto& [text, utc] : cases) {
    const int64_t time = conv_str2time(text.data(), text.size());
    EXPECT_STREQ(conv_time2str(time, TIME2STR_ISO | TIME2STR_UTC), utc) << text;
  }
}

TEST_F(TimeText, RejectsWhatIsNoDate) {
  for (const std::string_view text :
       {"", "2024", "1900-01-01", "2024-13-01", "2024-00-10", "2024-12-00", "2024- 12-19",
        "dec 19 2024", "De", "9999999999-01-01"}) {
    EXPECT_EQ(conv_str2time(text.data(), text.size()), 1) << text;
  }
  const std::string_view beyond = "2147483647-12-2147483647";
  EXPECT_EQ(conv_str2time(beyond.data(), beyond.size()), -1);
}

}  // namespace
