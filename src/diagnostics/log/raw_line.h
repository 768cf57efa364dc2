#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace qel::diagnostics {

// Given by the process that owns the log file.
struct LineStamp {
  uint32_t ticks;  // Milliseconds since the log began.
  uint32_t number;
};

// The facts of one line, before it has a text. It owns nothing.
struct CRawLogLine {
  std::string_view message;
  std::string_view source_file;
  int32_t source_line;
  std::string_view dump = {};
  int32_t level = 0;
  std::string_view module_name = {};
  std::string_view process_name = {};
  uint32_t process_id = 0;
  std::string_view thread_name = {};
  uint32_t thread_id = 0;
  LineStamp stamp = {};
  platform::CalendarTime time = {};
};

}  // namespace qel::diagnostics
