/*
 * Translates the flags of open and the mode of fopen into OpenOptions, opens through File::Open
 * and hands the descriptor over to the caller. OpenStream first turns its mode into flags, so both
 * entry points share OpenWithFlags.
 */
#include "platform/c_library_files.h"

#include <fcntl.h>

#include "platform/file.h"

namespace qel::platform {
namespace {

Result<File> OpenWithFlags(std::string_view path, int flags, unsigned permissions) {
  const auto has = [flags](int flag) { return (flags & flag) != 0; };
  OpenOptions options = {.append = has(O_APPEND), .permissions = permissions};
  if (has(O_ACCMODE)) options.access = has(O_RDWR) ? Access::kReadWrite : Access::kWrite;
  if (has(O_CREAT)) {
    // O_EXCL is tested first: together with O_TRUNC it must still refuse an existing file.
    options.disposition = has(O_EXCL)    ? Disposition::kCreateNew
                          : has(O_TRUNC) ? Disposition::kCreateAlways
                                         : Disposition::kOpenAlways;
  }
  Result<File> file = File::Open(path, options);
  // Without O_CREAT no disposition asks for truncation, so it happens here. A size that cannot be
  // read counts as 1, so Resize is still tried.
  if (file.ok() && has(O_TRUNC) && !has(O_CREAT) && file->Size().value_or(1) != 0) {
    if (const Status emptied = file->Resize(0); !emptied.ok()) return emptied;
  }
  return file;
}

}  // namespace

Result<int> OpenDescriptor(std::string_view path, int flags, unsigned permissions) {
  Result<File> file = OpenWithFlags(path, flags, permissions);
  if (!file.ok()) return file.status();
  return file->Release();
}

Result<std::FILE*> OpenStream(std::string_view path, std::string_view mode) {
  if (mode.find_first_of("rwa") != 0) return Status(EINVAL);
  // Letters after a comma, as in "r,ccs=UTF-8", are not flags.
  const std::string_view letters = mode.substr(0, mode.find(','));
  const bool update = letters.find('+') != std::string_view::npos;
  int flags = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (mode[0] != 'r') flags |= O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
  if (letters.find('x') != std::string_view::npos) flags |= O_EXCL;

  Result<File> file = OpenWithFlags(path, flags, kOrdinaryFile);
  if (!file.ok()) return file.status();
  const char plain_mode[] = {mode[0], update ? '+' : '\0', '\0'};
  std::FILE* const stream = fdopen(file->descriptor(), plain_mode);
  if (stream == nullptr) return Status::FromErrno();
  // Until fdopen succeeds, the File still owns the descriptor.
  file->Release();
  return stream;
}

}  // namespace qel::platform
