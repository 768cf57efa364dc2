/*
 * Turns times into text and back. Writing splits the time into calendar fields, in UTC or local
 * time, and formats them by style. Reading takes a date, then an optional time of day, and lets a
 * final 'Z' choose between UTC and local time.
 */
#include <qeldiag/runtime/parser.h>
#include <qeldiag/runtime/time_text.h>

#include <ctime>
#include <optional>

#include "platform/clock.h"

namespace qel {
namespace {

constexpr int kFormMask = 0xFFF;
constexpr int kBaseYear = 1900;  // Of std::tm.
constexpr int kMonths = 12;
// What conv_str2time returns when it finds no valid date.
constexpr int64_t kNoDate = 1;

// 1 to 12, or 0 for no month.
int ReadMonthName(parse_of<char>& parser) {
  constexpr char kNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  constexpr int kNameLength = 3;
  for (int month = 0; month < kMonths; ++month) {
    // The names lie packed three characters apart: "Mar" is at offset 6, found with month 2, and
    // gives 3.
    if (parser.skip(kNames + month * kNameLength, kNameLength)) return month + 1;
  }
  return 0;
}

// Whatever character stands there is skipped unseen, so '-', '.', ':', 'T' and a space all serve
// as separators.
int ReadAfterSeparator(parse_of<char>& parser) {
  parser.getChar();
  return parser.getInt();
}

std::optional<std::tm> ReadDate(parse_of<char>& parser) {
  int year = 0;
  int month = 0;
  int day = 0;
  // A letter first means the order of __DATE__, as in "Mar  5 2024"; a digit first means year,
  // month, day.
  if (parser.lookahead(0) > '9') {
    month = ReadMonthName(parser);
    if (month == 0) return std::nullopt;
    day = parser.non_white().getInt();
    year = parser.non_white().getInt();
  } else {
    year = parser.getInt();
    month = ReadAfterSeparator(parser);
    day = ReadAfterSeparator(parser);
  }
  if (parser.failed() || year <= kBaseYear || month < 1 || month > kMonths || day < 1) {
    return std::nullopt;
  }
  std::tm date{};
  date.tm_year = year - kBaseYear;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  // A date without a time stands for its last minute, 23:59:00. conv_str2time overwrites this when
  // a time follows.
  date.tm_hour = 23;
  date.tm_min = 59;
  date.tm_isdst = -1;  // For the time zone to decide.
  return date;
}

}  // namespace
}  // namespace qel

using namespace qel;

buff_of<char> conv_time2str(int64_t time, time2str_style style) {
  const bool utc = style & TIME2STR_UTC;
  const std::optional<std::tm> fields = utc ? platform::ToUtc(time) : platform::ToLocalTime(time);
  buff_of<char> text;
  // Guards the addition of kBaseYear below against overflow.
  if (!fields || fields->tm_year > INT32_MAX - kBaseYear) {
    text.add("UNKNOWN");
    return text;
  }
  const char separator = style & TIME2STR_DOTS ? '.' : '-';
  text.addf("%04d%c%02d%c%02d", fields->tm_year + kBaseYear, separator, fields->tm_mon + 1,
            separator, fields->tm_mday);
  // Other forms add nothing, which leaves the date alone.
  if ((style & kFormMask) == TIME2STR_MINUTES) {
    text.addf(" %02d:%02d", fields->tm_hour, fields->tm_min);
  } else if ((style & kFormMask) == TIME2STR_ISO) {
    text.addf("T%02d:%02d:%02d", fields->tm_hour, fields->tm_min, fields->tm_sec);
    // Local times get no mark, and conv_str2time takes a text without 'Z' as local.
    if (utc) text.add("Z");
  }
  return text;
}

int64_t conv_str2time(const char* text, size_t length) {
  parse_of<char> parser(text, static_cast<int>(length));
  std::optional<std::tm> fields = ReadDate(parser);
  if (!fields) return kNoDate;
  if (parser.isnotend()) {
    fields->tm_hour = ReadAfterSeparator(parser);
    fields->tm_min = ReadAfterSeparator(parser);
    fields->tm_sec = ReadAfterSeparator(parser);
    // A fraction of a second is read past and dropped, so that a 'Z' behind it is still found.
    if (parser.skip('.')) parser.getUInt64();
  }
  return parser.skip('Z') ? platform::FromUtc(*fields) : platform::FromLocalTime(*fields);
}
