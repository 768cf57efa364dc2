/*
 * Opens files and queries their status by name, reporting failure as the C library does, through a
 * return value and errno. Each function passes its platform call to ValueOrErrno, which turns
 * missing arguments, error results and exhausted memory into an errno value, and then maps an
 * empty result to its own failure value.
 */
#include <qeldiag/runtime/utf8_files.h>

#include <cerrno>
#include <new>

#include "platform/c_library_files.h"
#include "platform/file_system.h"

namespace {

// What `call` gives; nothing, with errno set, when it fails or an argument is missing.
template <class T>
std::optional<T> ValueOrErrno(bool has_arguments, auto call) {
  // Stays EINVAL if an argument is missing, as `call` is then not run.
  int error = EINVAL;
  try {
    if (has_arguments) {
      const qel::platform::Result<T> result = call();
      if (result.ok()) return *result;
      error = result.error();
    }
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  // Set last, so that nothing done during the call can overwrite it. A sharing violation has no
  // errno value of its own here and becomes EACCES.
  errno = error == qel::platform::kSharingViolation ? EACCES : error;
  return std::nullopt;
}

std::optional<qel::platform::FileStatus> StatusOf(const char* name) {
  return ValueOrErrno<qel::platform::FileStatus>(name != nullptr,
                                                 [&] { return qel::platform::GetStatus(name); });
}

}  // namespace

int _openU8(const char* name, int flags, int permission) {
  const auto open = [&] {
    return qel::platform::OpenDescriptor(name, flags, permission | QEL_S_IREAD);
  };
  return ValueOrErrno<int>(name != nullptr, open).value_or(-1);
}

std::FILE* fopenU8(const char* name, const char* mode) {
  const auto open = [&] { return qel::platform::OpenStream(name, mode); };
  return ValueOrErrno<std::FILE*>(name != nullptr && mode != nullptr, open).value_or(nullptr);
}

int statU8(const char* name, StatU8Info* info) {
  // A null `info` is passed on as a null name, so both end in EINVAL. `*info` is written only on
  // success.
  const auto status = StatusOf(info != nullptr ? name : nullptr);
  if (!status) return -1;
  *info = {.size = static_cast<int64_t>(status->size),
           .access_time = status->access_time,
           .modification_time = status->modification_time,
           .change_time = status->change_time,
           .mode = static_cast<uint16_t>(status->mode)};
  return 0;
}

int is_file_or_dirU8(const char* name) {
  const auto status = StatusOf(name);
  // Every failure counts as no entry, even a null name; errno tells them apart.
  if (!status) return QEL_NO_ENTRY;
  return status->is_folder ? QEL_FOLDER_ENTRY : QEL_FILE_ENTRY;
}
