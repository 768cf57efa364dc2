// How the facts of a line become its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/log/raw_line.h"

namespace qel::diagnostics {

// Of an ELogLevel.
const char* LevelName(int32_t level);

enum class Field {
  kLiteral,
  kTab,
  kLineEnd,
  kLogNumber,
  kProcessName,
  kProcessId,
  kFileName,
  kFile,
  kLine,
  kDate,
  kTime,
  kTicks,
  kThreadName,
  kThreadId,
  kMessage,
  kModuleName,
  kLevel,
  kMemorySize,
};

// The time of day of the last second that a thread showed, "hh:mm:ss", which its next line most
// often shows again. The thread keeps it with its own record.
struct SecondText {
  int64_t second = INT64_MIN;
  char text[8] = {};
  bool shown = false;  // Else the year is out of range, and the time all zeros.
};

struct CMsgItem {
  Field field;
  std::string literal = {};
  size_t least_width = 0;
  size_t most_width = SIZE_MAX;
  bool right_aligned = false;
  bool keeps_left = false;
};

class CMsgFormat {
 public:
  static CMsgFormat Default();

  bool empty() const { return items_.empty(); }
  // Whether a line shows the milliseconds since its log began.
  bool shows_ticks() const { return shows_ticks_; }

  // One value of "messageformat": a literal, a field's name, or a width for the item before. False
  // when it is none of these.
  bool AddItem(const std::string& token, bool is_literal);

  // The whole text of a line, wrapped at `line_length` if that is positive, with its hex dump.
  std::string FormatLine(const CRawLogLine& line, int32_t line_length) const;
  // The same in place of what `text` holds, whose memory serves again, as does the calling
  // thread's `last_second`.
  void FormatLine(const CRawLogLine& line, int32_t line_length, std::string& text,
                  SecondText& last_second) const;

 private:
  bool SetWidth(int32_t width, std::string_view token);

  std::vector<CMsgItem> items_;
  bool shows_ticks_ = false;
};

}  // namespace qel::diagnostics
