/*
 * Turns the tokens of a message format into a list of items, and later walks that list to build
 * the text of each line. An item's value is fitted to the item's widths and then wrapped, and only
 * the wrapping step knows the current column. Values worked out on the spot live in a buffer that
 * lasts for one item, while the caller's SecondText carries the time of day from line to line. A
 * message that begins with '|' bypasses the items, and a hex dump replaces everything after the
 * first line.
 */
#include "diagnostics/log/message_format.h"

#include <qeldiag/runtime/log_module.h>
#include <qeldiag/runtime/printf.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "diagnostics/log/leading_number.h"
#include "platform/hexadecimal.h"
#include "platform/memory_info.h"
#include "runtime/log_line.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {
namespace {

// Longer values are cut to this, longer messages go out in segments of it, and widths and dump
// rows are capped by it.
constexpr size_t kLongestItem = kLogTextSize - 1;

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr FieldName kFieldNames[] = {
    {"tab", Field::kTab},
    {"crnl", Field::kLineEnd},
    {"lognumber", Field::kLogNumber},
    {"procname", Field::kProcessName},
    {"procid", Field::kProcessId},
    {"filename", Field::kFileName},
    {"file", Field::kFile},
    {"line", Field::kLine},
    {"date", Field::kDate},
    {"time", Field::kTime},
    {"msec", Field::kTicks},
    {"threadname", Field::kThreadName},
    {"threadid", Field::kThreadId},
    {"message", Field::kMessage},
    {"modulename", Field::kModuleName},
    {"level", Field::kLevel},
    {"memsize", Field::kMemorySize},
};

const FieldName* FindField(std::string_view name) {
  const FieldName* row = std::ranges::find(kFieldNames, name, &FieldName::name);
  return row != std::end(kFieldNames) ? row : nullptr;
}

// Where a field that has to be worked out gets its text.
class FieldBuffer {
 public:
  // The value is cut to 32 bits, so 4294967295 shows as -1. The view points into text_ and holds
  // until the buffer is written again or goes away.
  std::string_view Number(int64_t value) {
    return {text_, std::to_chars(text_, std::end(text_), static_cast<int32_t>(value)).ptr};
  }

  std::string_view Print(const char* format, auto... arguments) {
    return {text_, static_cast<size_t>(sprintf_r(text_, sizeof text_, format, arguments...))};
  }

  // Nearly every line has a time, which is worth sparing the printf engine and, in the same second
  // as the thread's last line, the calendar.
  std::string_view Time(platform::CalendarTime time, SecondText& last) {
    // A new SecondText holds INT64_MIN, so a thread's first line works out the calendar time.
    if (time.seconds != last.second) {
      const platform::WallClock now = platform::ToWallClock(time);
      char* next = last.text;
      for (const int part : {now.hour, now.minute, now.second}) {
        *next++ = Digit(part / 10);
        *next++ = Digit(part);
        *next++ = ':';
      }
      last.second = time.seconds;
      last.shown = now.year != 0;
    }
    char* next = std::ranges::copy(last.text, text_).out;
    *next++ = '.';
    const int milliseconds = last.shown ? time.milliseconds : 0;
    // Digit keeps the last decimal of each quotient: 47 ms gives 0, 4 and 47, hence "047".
    for (const int unit : {100, 10, 1}) *next++ = Digit(milliseconds / unit);
    return {text_, next};
  }

 private:
  static char Digit(int value) { return static_cast<char>('0' + value % 10); }

  char text_[32];
};

double PrivateMegabytes() {
  // The shift drops what is less than a kilobyte: 1,572,864 bytes become 1536, then 1.5.
  return static_cast<double>(platform::SurveyAddressSpace().committed_private.bytes >> 10) / 1024;
}

// The view may point into the item, the line or the buffer, so all three must outlive its use.
std::string_view ItemValue(const CMsgItem& item, const CRawLogLine& line, FieldBuffer& buffer,
                           SecondText& last_second) {
  switch (item.field) {
    case Field::kLiteral:
      return item.literal;
    case Field::kTab:
      return "\t";
    case Field::kLineEnd:
      return "\n";
    case Field::kLogNumber:
      return buffer.Number(line.stamp.number);
    case Field::kProcessName:
      return line.process_name;
    case Field::kProcessId:
      return buffer.Number(line.process_id);
    case Field::kFileName:
      // Without a separator the search yields npos, and npos + 1 is 0, so the whole path is taken.
      return line.source_file.substr(line.source_file.find_last_of(platform::kSeparators) + 1);
    case Field::kFile:
      return line.source_file;
    case Field::kLine:
      return buffer.Number(line.source_line);
    case Field::kDate: {
      const platform::WallClock now = platform::ToWallClock(line.time);
      return buffer.Print("%02d/%02d/%02d", now.month, now.day, now.year);
    }
    case Field::kTime:
      return buffer.Time(line.time, last_second);
    case Field::kTicks:
      return buffer.Number(line.stamp.ticks);
    case Field::kThreadName:
      return line.thread_name;
    case Field::kThreadId:
      return buffer.Number(line.thread_id);
    case Field::kMessage:
      return line.message;
    case Field::kModuleName:
      return line.module_name;
    case Field::kLevel:
      return line.level == LL_TRACE || line.level == LL_VERBOSE ? LevelName(line.level) : "";
    case Field::kMemorySize:
      return buffer.Print("%.1fMB", PrivateMegabytes());
  }
  return {};
}

std::string Padded(const CMsgItem& item, std::string_view value) {
  std::string text(value);
  // Callers come here only with a value shorter than least_width, so this cannot wrap around.
  const size_t missing = item.least_width - value.size();
  if (item.right_aligned) return text.insert(0, missing, ' ');
  // Spaces after a line end would open the next line, so such a value stays as it is.
  return value.ends_with('\n') ? text : text.append(missing, ' ');
}

// Needs a value longer than most_width. The right end is kept unless keeps_left is set, and above
// ten columns the dots take three of the kept places: "abcdefghijklmno" at width 12 becomes
// "...ghijklmno", or "abcdefghi..." with keeps_left.
std::string Shortened(const CMsgItem& item, std::string_view value) {
  constexpr size_t kWidestWithoutDots = 10;
  constexpr std::string_view kDots = "...";
  const size_t width = item.most_width;
  std::string text(value.substr(item.keeps_left ? 0 : value.size() - width, width));
  if (width > kWidestWithoutDots) {
    text.replace(item.keeps_left ? width - kDots.size() : 0, kDots.size(), kDots);
  }
  return text;
}

// Builds one line in the caller's string. It holds references to the line, the text and the
// SecondText, so it must not outlive them.
class LineBuilder {
 public:
  LineBuilder(const CRawLogLine& line, int32_t line_length, std::string& text,
              SecondText& last_second)
      : line_(line),
        wrap_at_(line_length > 0 ? line_length : SIZE_MAX),
        text_(text),
        last_second_(last_second) {
    constexpr size_t kUsualFields = 200;
    // Clearing comes before reserving and normally leaves the string's memory in place for the
    // next line.
    text_.clear();
    text_.reserve(line.message.size() + kUsualFields);
  }

  // Expects the leading '|', which it drops. Nothing is fitted or wrapped, and a line end is added
  // only if missing: "|abc" at level Error gives "<Error> abc" and a line end.
  void AddRawMessage() {
    AddLevelPrefix();
    text_ += line_.message.substr(1);
    if (!line_.message.ends_with('\n')) text_ += '\n';
  }

  void AddItem(const CMsgItem& item) {
    // Half the items are literals, which are not worth the jump.
    if (item.field == Field::kLiteral) return AddFitted(item, item.literal);
    // Must live until the value has been appended, as the value may point into it.
    FieldBuffer buffer;
    const std::string_view value = ItemValue(item, line_, buffer, last_second_);
    if (item.field == Field::kMessage) return AddMessage(item, value);
    AddFitted(item, value);
  }

 private:
  // Trace and verbose lines show their level in the "level" field instead.
  void AddLevelPrefix() {
    if (line_.level < LL_TRACE) text_.append("<").append(LevelName(line_.level)).append("> ");
  }

  // Each line of the message is fitted and wrapped by itself.
  void AddMessage(const CMsgItem& item, std::string_view rest) {
    AddLevelPrefix();
    // The body runs at least once, so an empty message still gets the padding of its item.
    do {
      std::string_view segment = rest.substr(0, kLongestItem);
      if (const size_t end = segment.find('\n'); end != segment.npos) {
        segment = segment.substr(0, end + 1);
      }
      rest.remove_prefix(segment.size());
      // The last line end is left to the format, so that later items stay on the message's line.
      // "a\nb\n" is added as "a\n" and then "b".
      if (rest.empty() && segment.ends_with('\n')) segment.remove_suffix(1);
      AddFitted(item, segment);
    } while (!rest.empty());
  }

  void AddFitted(const CMsgItem& item, std::string_view value) {
    if (value.size() > kLongestItem) [[unlikely]]
      value = value.substr(0, kLongestItem);
    if (value.size() < item.least_width || value.size() > item.most_width) [[unlikely]]
      return AddResized(item, value);
    AddWrapped(value);
  }

  // Most formats give no widths.
  [[gnu::noinline]] void AddResized(const CMsgItem& item, std::string_view value) {
    AddWrapped(value.size() < item.least_width ? Padded(item, value) : Shortened(item, value));
  }

  void AddWrapped(std::string_view value) {
    // After a value wider than the limit, column_ is already beyond it, and an empty value would
    // add a needless line break.
    if (value.empty()) return;
    column_ = value.ends_with('\n') ? 0 : column_ + value.size();
    // The break goes before the value, which is never split: with a limit of 10, column 8 and a
    // value of 5, the sum 13 starts a new line and column_ becomes 5. A value with a line end at
    // its end sets the column to 0 and so causes no break.
    if (column_ > wrap_at_) {
      text_ += '\n';
      column_ = value.size();
    }
    text_ += value;
  }

  const CRawLogLine& line_;
  const size_t wrap_at_;
  std::string& text_;
  SecondText& last_second_;
  size_t column_ = 0;
};

// A row takes four columns for each byte. A length with room for none gets the customary row.
size_t BytesPerRow(int64_t line_length) {
  constexpr size_t kCustomaryRow = 16;
  // A length of 80 gives 70 / 4 + 1 = 18 bytes, while 6 gives -1 + 1 = 0 and falls back to 16. The
  // 64-bit type keeps the subtraction from overflowing for very negative lengths.
  const int64_t fitting = (line_length - 10) / 4 + 1;
  return fitting > 0 ? std::min<size_t>(fitting, kLongestItem) : kCustomaryRow;
}

void AppendHexDump(std::string& text, std::string_view data, size_t row_size) {
  text += Format("\nHexdump: Ptr:%p Size:%zX\n", data.data(), data.size());
  for (size_t offset = 0; offset < data.size(); offset += row_size) {
    const std::string_view row = data.substr(offset, row_size);
    text += Format("%04zX: ", offset);
    for (const char byte : row)
      text += {kUpperHexDigits[CodeOf(byte) >> 4], kUpperHexDigits[byte & 0xF], ' '};
    // Each missing byte of a short last row gets three spaces, so that its characters line up with
    // those of the rows above.
    text.append(3 * (row_size - row.size()), ' ');
    // Spaces, control characters below them and bytes outside ASCII become dots.
    for (const char byte : row) text += IsAscii(byte) && byte > ' ' ? byte : '.';
    text += '\n';
  }
}

}  // namespace

const char* LevelName(int32_t level) {
  static constexpr std::array kNames = {"Unknown", "FatalError", "Error", "Assert",
                                        "Event",   "Warning",    "Trace", "Verbose"};
  // A level outside the range reads entry 0, "Unknown".
  return kNames[level >= 0 && level <= LL_VERBOSE ? level : 0];
}

CMsgFormat CMsgFormat::Default() {
  CMsgFormat format;
  for (const char* token : {"lognumber", "> ", "message", "Mod: ", "modulename", "Src: ", "file",
                            "line", "Time: ", "time", "\n"}) {
    // Whatever is not a field's name is passed as a literal, so no token here can be refused.
    format.AddItem(token, FindField(token) == nullptr);
  }
  return format;
}

bool CMsgFormat::AddItem(const std::string& token, bool is_literal) {
  if (is_literal) {
    items_.push_back({Field::kLiteral, token.substr(0, token.find('\0'))});
    return true;
  }
  // A width of 0 is not taken as one: the token goes on to the field lookup.
  if (const int32_t width = LeadingNumber(token).value; width != 0) return SetWidth(width, token);
  const FieldName* row = FindField(token);
  if (row == nullptr) return false;
  // A field that comes again starts with the width that it has the first time.
  const auto earlier = std::ranges::find(items_, row->field, &CMsgItem::field);
  // This is a copy with its widths and alignment, so a width that follows changes the new item
  // alone.
  items_.push_back(earlier != items_.end() ? *earlier : CMsgItem{row->field});
  shows_ticks_ = shows_ticks_ || row->field == Field::kTicks;
  return true;
}

// Plain "20" means exactly 20 columns, "-20" at most and "+20" at least. A trailing 'r' aligns
// right, and a trailing 'l' keeps the left end when shortening. The range is checked before
// std::abs, which has no answer for INT32_MIN.
bool CMsgFormat::SetWidth(int32_t width, std::string_view token) {
  if (items_.empty() || width > kLogTextSize || width < -kLogTextSize) return false;
  const size_t columns = std::min<size_t>(std::abs(width), kLongestItem);
  CMsgItem& item = items_.back();
  item.least_width = token.front() == '-' ? 0 : columns;
  item.most_width = token.front() == '+' ? SIZE_MAX : columns;
  // Flags only accumulate: a later width for the same item does not clear them.
  item.right_aligned |= token.back() == 'r';
  item.keeps_left |= token.back() == 'l';
  return true;
}

std::string CMsgFormat::FormatLine(const CRawLogLine& line, int32_t line_length) const {
  std::string text;
  SecondText last_second;
  FormatLine(line, line_length, text, last_second);
  return text;
}

void CMsgFormat::FormatLine(const CRawLogLine& line, int32_t line_length, std::string& text,
                            SecondText& last_second) const {
  LineBuilder builder(line, line_length, text, last_second);
  if (line.message.starts_with('|')) {
    builder.AddRawMessage();
  } else {
    for (const CMsgItem& item : items_) builder.AddItem(item);
  }
  if (!line.dump.empty()) {
    // The dump's text starts with its own line end, so the line is cut before its first one.
    // Without one, find returns npos and the minimum keeps the whole text.
    text.resize(std::min(text.find('\n'), text.size()));
    AppendHexDump(text, line.dump, BytesPerRow(line_length));
  }
}

}  // namespace qel::diagnostics
