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
  // The same in place of what `text` holds, whose memory serves again.
  void FormatLine(const CRawLogLine& line, int32_t line_length, std::string& text) const;

 private:
  bool SetWidth(int32_t width, std::string_view token);
  bool FormatPlainLine(const CRawLogLine& line, int32_t line_length, std::string& text) const;

  std::vector<CMsgItem> items_;
  bool has_widths_ = false;
  bool shows_ticks_ = false;
};

}  // namespace qel::diagnostics
