// The logging configuration file, whose language docs/logging.md describes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/dump/dump.h"
#include "diagnostics/log/definition.h"
#include "diagnostics/log/log_file.h"

namespace qel::diagnostics {

struct LogConfiguration {
  std::string log_file = "logfile.log";
  Sharing sharing = Sharing::kNone;
  bool append = false;
  int32_t line_length = 200;
  bool pointer_dump = true;
  bool auto_create = false;
  CLogParam defaults;
  Definitions modules;
  std::vector<DumpDefinition> dumps;
};

// `text` is the content of the file at `path`. Null when it has a mistake.
std::unique_ptr<LogConfiguration> ReadLogConfig(std::string_view path, std::string_view text);

}  // namespace qel::diagnostics
