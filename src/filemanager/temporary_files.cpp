#include "filemanager/temporary_files.h"

#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/files/folders.h>

#include "filemanager/failure.h"
#include "platform/file_system.h"
#include "runtime/text/convert.h"

namespace qel::fm {

std::u16string TemporaryFolder() {
  constexpr int kSize = 260;
  char16_t folder[kSize];
  Require(RmGetProcessTempW(folder, kSize) == QEL_OK, FILE_IO_ERR);
  return folder;
}

std::u16string CreateTemporaryFile(std::string_view prefix) {
  const auto created = platform::CreateUniqueFile(ToUtf8(TemporaryFolder()), prefix);
  Require(created.ok(), FILE_IO_ERR);
  return ToUtf16(created->path);
}

// What will not go now goes with the folder, when the process exits.
TemporaryFile::~TemporaryFile() { CFMUtil::RemoveStream(path_.c_str(), false); }

}  // namespace qel::fm
