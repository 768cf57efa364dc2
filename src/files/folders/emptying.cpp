#include <qeldiag/files/folders.h>

#include <new>

#include "diagnostics/errors/record_error.h"
#include "files/error_mapping.h"
#include "files/folders/folders.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "runtime/log_line.h"
#include "runtime/text/convert.h"

namespace qel {
namespace {

// Follows the removal of a tree's entries.
class RemovalTrace {
 public:
  void operator()(const std::string& path, bool is_folder, platform::Status status) {
    if (!status.ok()) {
      last_failure_ = path;
      LogTrace(kKernelModule, is_folder ? "could not remove: %s" : "could not delete: %s",
               path.c_str());
    }
    if (!is_folder) return;
    // The walk is depth first, so any failure in the parent so far includes the last one.
    const bool parent_clean = !last_failure_.starts_with(platform::FolderPart(path));
    LogTrace(kKernelModule, "subdir deleted, succ=%d: %s", int{parent_clean}, path.c_str());
  }

 private:
  std::string last_failure_;
};

QELERR DelFolderContents(const char* folder) {
  LogTrace(kKernelModule, "RmDelFolderContents(%s)", folder);
  if (folder == nullptr) return QEL_OK;
  QELERR result = QEL_OK;
  RemovalTrace trace;
  const platform::Status walk = platform::EmptyFolder(
      folder, [&](const std::string& path, bool is_folder, platform::Status status) {
        trace(path, is_folder, status);
        if (!status.ok()) result = RecordError(FILE_REMOVE_ERR, path.c_str());
      });
  // Every entry's failure has been recorded; one of the walk alone means the folder was not listed.
  if (!walk.ok() && !IsNothingToList(walk) && result == QEL_OK) {
    result = RecordError(FILE_REMOVE_ERR, folder);
  }
  return result;
}

}  // namespace

void DiscardFolder(std::string_view folder, platform::FileIdentity made) {
  (void)platform::RemoveTree(folder, made, RemovalTrace());
}

}  // namespace qel

QELERR RmDelFolderContentsU8(const char* folder) try {
  return qel::DelFolderContents(folder);
} catch (const std::bad_alloc&) {
  return FILE_REMOVE_ERR;
}

QELERR RmDelFolderContentsW(const char16_t* folder) try {
  return qel::DelFolderContents(folder != nullptr ? qel::ToUtf8(folder).c_str() : nullptr);
} catch (const std::bad_alloc&) {
  return FILE_REMOVE_ERR;
}
