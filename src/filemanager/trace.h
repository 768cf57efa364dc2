// The file manager's stream-style log lines.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/log_line.h"

namespace qel::fm {

// An item that shows an open mode's flags by name.
struct ModeText {
  uint32_t mode;
};

ILogModule& operator<<(ILogModule& log, ModeText text);

inline ILogModule& operator<<(ILogModule& log, const std::u16string& text) {
  return log << text.c_str();
}

void TraceAt(SourcePosition where, const auto&... items) {
  if (ILogModule* log = FindLogModule(kFileManagerModule)) [[unlikely]] {
    *log << LC_BEGIN << LC_SOURCE << where.file << where.line;
    (*log << ... << items) << LC_END;
  }
}

// `start` is plain text, not a format.
void Trace(LogFormat start, const auto&... items) { TraceAt(start.where, start.text, items...); }

}  // namespace qel::fm
