// What the configuration says about one module.
#pragma once

#include <qeldiag/runtime/log_module.h>

#include <atomic>
#include <list>
#include <string>

#include "diagnostics/log/message_format.h"
#include "diagnostics/log/variables.h"

namespace qel::diagnostics {

// A monitor sees the numbers of these two.
enum class ModuleState : int32_t { kUnset, kActive, kInactive, kAsleep };
enum class AssertState : int32_t { kUnset, kOn, kOff };

enum MarkerOption : uint32_t {
  MRK_INDENT = 1,
  MRK_MEMUSAGE = 2,
  MRK_MEMCHECK = 4,
  MRK_TIMING = 8,
};

struct CMMarker {
  std::string name;
  uint32_t options = 0;
  bool active = true;
  CVarList variables;
};

// Once the configuration is read, only the atomic fields and the variables' values change.
struct CLogParam {
  // Fills in what has not been set.
  void MergeDefaults(const CLogParam& defaults) {
    if (level == LL_UNKNOWN) level = defaults.level.load();
    if (outputs == 0) outputs = defaults.outputs.load();
    if (state == ModuleState::kUnset) state = defaults.state;
    if (asserts == AssertState::kUnset) asserts = defaults.asserts;
    if (format.empty()) format = defaults.format;
  }

  static inline constinit std::atomic<uint32_t> next_number = 0;

  const uint32_t number = next_number++;  // By which a monitor knows it.
  std::string name;
  bool auto_created = false;
  std::atomic<int32_t> level = LL_UNKNOWN;
  std::atomic<uint32_t> outputs = 0;
  // Of a stream-style line that names none. Any other than LL_TRACE also ends the memory lines.
  ELogLevel default_line_level = LL_TRACE;
  ModuleState state = ModuleState::kUnset;
  AssertState asserts = AssertState::kUnset;
  CMsgFormat format;
  CVarList variables;
  std::list<CMMarker> markers;
};

// Changes under the LogLock. A definition that CreateModule made goes with its last module.
using Definitions = std::list<CLogParam>;

}  // namespace qel::diagnostics
