/*
 * Reads the input as a log configuration and, if that works, formats a sample line with the
 * defaults and with each module's own format. A module that was accepted must have a name, a
 * format and a level within range.
 */
#include "diagnostics/log/configuration.h"
#include "support/fuzz_target.h"

using namespace qel::diagnostics;

// Only the reader: a manager would create whatever file the input names.
QEL_FUZZ_TARGET(log_config) {
  const auto configuration = ReadLogConfig("C:\\folder\\log.ini", input);
  if (configuration == nullptr) return;

  // Two lines of message and 0 to 39 bytes of dump: an input of 45 bytes gives 5.
  const CRawLogLine line = {.message = "first\nand a second line that is longer\n",
                            .source_file = "a\\b.cpp",
                            .source_line = 1,
                            .dump = input.substr(0, input.size() % 40)};
  configuration->defaults.format.FormatLine(line, configuration->line_length);
  for (CLogParam& module : configuration->modules) {
    QEL_FUZZ_CHECK(!module.name.empty() && !module.format.empty());
    QEL_FUZZ_CHECK(module.level >= LL_FATALERROR && module.level <= LL_VERBOSE);
    module.format.FormatLine(line, configuration->line_length);
    module.variables.Describe();
    for (CMMarker& marker : module.markers) marker.variables.Describe();
  }
}
