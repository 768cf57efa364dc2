// Finding the logging configuration and handing it to the manager.
#pragma once

#include <string>

#include "diagnostics/log/manager.h"
#include "platform/file.h"

namespace qel::startup {

// For the question why nothing is logged: while a certain folder exists, each search leaves its
// course in a file beside that folder.
class BootstrapTrace {
 public:
  BootstrapTrace();

  void Note(const std::string& message);

 private:
  platform::File file_;
};

struct ConfigLocation {
  std::string path;
  bool anybody_can_write = false;
};

// If no folder has the file, where it would be in the last one.
ConfigLocation FindLogConfig(const char* name, BootstrapTrace& trace);

// Whether the manager has accepted the file.
bool LoadLogConfig(const ConfigLocation& location, diagnostics::CLogManager& manager);

}  // namespace qel::startup
