// From the system's error numbers to the codes and texts of file access.
#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace qel {

// `otherwise` is the operation's own code.
constexpr QELERR QelErrnoToError(int error, QELERR otherwise) {
  switch (error) {
    case ENOENT:
      return FILE_NOTFOUND_ERR;
    case ENOMEM:
      return FILE_MEM_ERR;
    case EACCES:
      return FILE_ACCESS_ERR;
    case ENOSPC:
      return FILE_DISKFULL_ERR;
    default:
      return otherwise;
  }
}

// The same for a failure of the platform layer, which has several numbers for some meanings.
constexpr QELERR QelErrnoToError(platform::Status status, QELERR otherwise) {
  switch (status.error()) {
    case platform::kSharingViolation:
    case EPERM:
    case EROFS:
      return FILE_ACCESS_ERR;
    case EDQUOT:
      return FILE_DISKFULL_ERR;
    default:
      return QelErrnoToError(status.error(), otherwise);
  }
}

// For those who remove what a folder holds: one that is missing counts as empty, but one that is
// closed to us, or that we failed to read, may hold anything.
constexpr bool IsNothingToList(platform::Status status) {
  return status.error() == ENOENT || status.error() == ENOTDIR;
}

inline std::string ErrorText(platform::Status status) {
  return std::generic_category().message(status.error());
}

}  // namespace qel
