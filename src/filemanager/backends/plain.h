// Files as streams and folders as storages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filemanager/backends/element.h"
#include "platform/file.h"

namespace qel::fm {

const Backend& PlainBackend();

ElementPtr OpenPlainFile(std::u16string_view path, uint32_t mode);
// Creates the missing folders of a path. With FM_CREATE in the mode, none may exist.
void CreateFolders(const Path& path, uint32_t mode);
// A missing file is no failure.
void RemovePlainFile(std::u16string_view path, bool force);

// For the exit routine: writes what files that are still open have accepted.
void FlushPlainFiles();

// What Backend::CheckAccess is asked about; nothing if it is neither reading nor writing.
std::optional<platform::Access> AccessAskedBy(int access);

_FM_ERROR ErrnoToFMError(platform::Status status);

inline void RequireOk(platform::Status status, SourcePosition where = SourcePosition::Here()) {
  if (!status.ok()) Raise(ErrnoToFMError(status), where);
}

}  // namespace qel::fm
