// Dumps and log files may lie in the data folder, whose owner stands above the diagnostics.
#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <array>
#include <string>

namespace qel::diagnostics {

using FolderGetter = QELERR (*)(char* path, int size);

// Start-up sets it before anything else runs.
inline constinit FolderGetter g_get_data_folder = nullptr;

// Empty when it cannot be learned. The getter logs, so no lock of the log may be held.
inline std::string DataFolder() {
  std::array<char, 4096> path = {};
  g_get_data_folder(path.data(), path.size());
  return path.data();
}

}  // namespace qel::diagnostics
