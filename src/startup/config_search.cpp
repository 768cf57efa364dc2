/*
 * Picks the path of the logging configuration and hands it to the log manager, writing a trace of
 * the search if the switch path can be read. FindLogConfig takes an absolute name as it is;
 * otherwise it tries four folders in order and falls back to a fifth, which it marks as writable
 * by anybody. LoadLogConfig goes by that mark: the manager gets an unmarked path alone, but a
 * marked one together with text that was read here first.
 */
#include "startup/config_search.h"

#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/utf8_files.h>

#include "diagnostics/log/timestamp.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "runtime/text/ascii.h"

namespace qel::startup {
namespace {

constexpr char kTraceSwitch[] = "C:/ProgramData/Quorvane/log_mkit_logging";
constexpr char kTraceFile[] = "C:/ProgramData/Quorvane/log_mkit_logging.log";

constexpr int kPathSize = 1024;

// "C:/a.ini" and "/a.ini" pass. "C:a.ini" has no slash after the colon, so it is looked for in the
// folders like a bare name.
bool IsAbsoluteName(std::string_view name) {
  if (name.size() > 2 && name[1] == ':' && IsSlash(name[2])) return true;
  return !name.empty() && IsSlash(name.front());
}

// Empty if the folder cannot be learned: the bare name would find a file in the current folder.
std::string PathInFolder(QELERR (*get_folder)(char*, int), const char* name) {
  char path[kPathSize] = "";
  get_folder(path, kPathSize);
  if (*path != '\0') strcat_r(path, kPathSize, name);
  return path;
}

}  // namespace

BootstrapTrace::BootstrapTrace() {
  // The switch is tested once for each trace. Without it, or if the open below fails, file_ stays
  // closed and Note does nothing.
  if (!platform::CheckAccess(kTraceSwitch, platform::Access::kRead).ok()) return;
  platform::Result<platform::File> file =
      platform::File::Open(kTraceFile, {.access = platform::Access::kWrite,
                                        .disposition = platform::Disposition::kOpenAlways,
                                        .append = true});
  if (file.ok()) file_ = std::move(*file);
  Note("> > > > > > > > > PID " + std::to_string(platform::CurrentProcessId()));
}

void BootstrapTrace::Note(const std::string& message) {
  if (file_.is_open()) (void)file_.Write(diagnostics::LocalTimestamp() + " > " + message + "\n");
}

ConfigLocation FindLogConfig(const char* name, BootstrapTrace& trace) {
  if (IsAbsoluteName(name)) {
    char path[kPathSize];
    strcpy_r(path, kPathSize, name);
    return {path};
  }
  for (const auto folder : {RmGetMyDocumentsPath, RmGetExePath, RmGetDataPath, RmGetUserAppPath}) {
    const std::string path = PathInFolder(folder, name);
    const bool found = kQelIsFileOrDirU8(path.c_str()) == QEL_FILE_ENTRY;
    trace.Note((found ? "Found: " : "Not found: ") + path);
    if (found) return {path};
  }
  // This last path is returned without a test, so a missing file shows up only on loading.
  return {PathInFolder(RmGetVelmorAllUserAppPath, name), /*anybody_can_write=*/true};
}

bool LoadLogConfig(const ConfigLocation& location, diagnostics::CLogManager& manager) {
  if (!location.anybody_can_write) return manager.Init(location.path.c_str()) == S_OK;
  // A configuration names a file to empty, which is not for a stranger to choose.
  const platform::Result<std::string> text = platform::ReadTrustedFile(location.path);
  return text.ok() && manager.Configure(location.path.c_str(), *text) == S_OK;
}

}  // namespace qel::startup
