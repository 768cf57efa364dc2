#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/folders.h>

#include "files/error_mapping.h"
#include "files/handles/handle_table.h"
#include "files/handles/memory_file.h"
#include "files/handles/provider_stream.h"
#include "files/handles/utf8_name.h"
#include "files/zip/member_loading.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace qel::files {
namespace {

using platform::Status;

Status CheckDiskAccess(const char* name, int access) {
  switch (access) {
    case 0:
      return platform::GetStatus(name).status();
    case QEL_ACCESS_READ:
      return platform::CheckAccess(name, platform::Access::kRead);
    case QEL_ACCESS_WRITE:
      return platform::CheckAccess(name, platform::Access::kWrite);
    case QEL_ACCESS_READ | QEL_ACCESS_WRITE:
      return platform::CheckAccess(name, platform::Access::kReadWrite);
    default:
      return Status(EINVAL);
  }
}

Outcome Found(bool exists) { return Outcome::Traced(exists ? QEL_OK : FILE_NOTFOUND_ERR); }

Outcome CheckAccess(const char* name, int access) {
  if (name == nullptr) return Outcome::Traced();
  if (name[0] == '*') {
    const TableLock lock;
    return Found(ParseCallerBlock(name) || FindQelSlotByName(name) != 0);
  }
  if (const std::optional<bool> exists = ExistsAtProvider(name, access)) return Found(*exists);
  if (zip::IsMemberName(name)) {
    return Outcome::Traced((access & ~QEL_ACCESS_READ) != 0 ? FILE_ACCESS_ERR : QEL_OK);
  }

  const Status status = CheckDiskAccess(name, access);
  if (status.ok()) return Outcome::Traced();
  const QELERR code = QelErrnoToError(status, FILE_NOTFOUND_ERR);
  const std::string text = Described(name, access, ", " + ErrorText(status));
  LogTrace(kFileManagerModule, "%s", text.c_str());
  // These two are answers to the question, not errors.
  if (status.error() == ENOENT || code == FILE_ACCESS_ERR) return Outcome::Traced(code);
  return Outcome::Failed(code, text).WithReturnLine();
}

QELERR RemoveEntry(const char* name, Status (*remove)(std::string_view), LogFormat complaint) {
  try {
    if (name == nullptr || remove(name).ok()) return QEL_OK;
    if (FindLogModule(kFileManagerModule) != nullptr) {
      LogTrace(kFileManagerModule, complaint, ToUtf16(name).c_str());
    }
    return FILE_REMOVE_ERR;
  } catch (const std::bad_alloc&) {
    return FILE_MEM_ERR;
  }
}

QELERR DeleteMatches(std::string_view pattern) {
  const auto entries = platform::Search(pattern);
  if (!entries.ok()) return IsNothingToList(entries.status()) ? QEL_OK : FILE_REMOVE_ERR;
  const std::string folder(platform::FolderPart(pattern));
  QELERR last_failure = QEL_OK;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.is_folder) continue;
    const QELERR result = kQelDeleteU8((folder + entry.name).c_str());
    if (result != QEL_OK) last_failure = result;
  }
  return last_failure;
}

QELERR RemoveFromDisk(const char* name) {
  if (platform::HasWildcards(name)) return DeleteMatches(name);
  if (!platform::IsFolder(name)) return kQelDeleteU8(name);
  const QELERR emptied = platform::IsLink(name) ? QEL_OK : RmDelFolderContentsU8(name);
  return emptied == QEL_OK ? kQelRmdirU8(name) : emptied;
}

void Give(std::span<char> bytes, unsigned char** data, uint64_t* size) {
  if (data != nullptr) *data = reinterpret_cast<unsigned char*>(bytes.data());
  if (size != nullptr) *size = bytes.size();
}

template <class T>
QELERR RemoveConverted(const T* name, unsigned char** data, uint64_t* size) {
  Give({}, data, size);
  return WithUtf8Name(name, [&](const char* utf8) { return kQelRemoveU8(utf8, data, size); });
}

}  // namespace
}  // namespace qel::files

using namespace qel::files;

QELERR kQelAccessU8(const char* pFile, int Acc) {
  const FileCall call("kQelAccess");
  call.Enter("pFile=%s, Acc=%i", pFile, Acc);
  return call.Run([&] { return CheckAccess(pFile, Acc); });
}

QELERR kQelAccessW(const char16_t* name, int Acc) {
  return WithUtf8Name(name, [&](const char* utf8) { return kQelAccessU8(utf8, Acc); });
}

QELERR kQelAccessA(const char* name, int Acc) {
  return WithUtf8Name(name, [&](const char* utf8) { return kQelAccessU8(utf8, Acc); });
}

int kQelIsFileOrDirU8(const char* name) {
  if (!isQelSpecialPath(name)) return is_file_or_dirU8(name);
  return kQelAccessU8(name, 0) == QEL_OK ? QEL_FILE_ENTRY : QEL_NO_ENTRY;
}

int kQelIsFileOrDirW(const char16_t* name) {
  const int kind = WithUtf8Name(name, kQelIsFileOrDirU8);
  return kind == FILE_MEM_ERR ? QEL_NO_ENTRY : kind;
}

QELERR kQelRemoveU8(const char* name, unsigned char** pMem, uint64_t* pSize) {
  const FileCall call("kQelRemove");
  call.Enter("pFile=%s", name);
  Give({}, pMem, pSize);
  if (name == nullptr) return call.Return(QEL_OK);
  if (name[0] == '*' || qel::zip::IsMemberName(name)) {
    Give(RemoveMemoryName(name, /*hand_over=*/pMem != nullptr), pMem, pSize);
    return call.Return(QEL_OK);
  }
  return call.Run([&] { return Outcome::Traced(RemoveFromDisk(name)); });
}

QELERR kQelRemoveW(const char16_t* name, unsigned char** pMem, uint64_t* pSize) {
  return RemoveConverted(name, pMem, pSize);
}

QELERR kQelRemoveA(const char* name, unsigned char** pMem, uint64_t* pSize) {
  return RemoveConverted(name, pMem, pSize);
}

QELERR kQelDeleteU8(const char* name) {
  return RemoveEntry(name, qel::platform::RemoveFile, "could not delete: %S");
}

QELERR kQelDeleteW(const char16_t* name) { return WithUtf8Name(name, kQelDeleteU8); }

QELERR kQelRmdirU8(const char* name) {
  return RemoveEntry(name, qel::platform::RemoveFolder, "could not remove: %S");
}

QELERR kQelRmdirW(const char16_t* name) { return WithUtf8Name(name, kQelRmdirU8); }

QELERR kQelMkdirU8(const char* pFile) {
  const FileCall call("kQelMkdir");
  call.Enter("pFile=%s", pFile);
  return call.Run([&] {
    const bool made = pFile == nullptr || qel::platform::MakeFolder(pFile).ok();
    return Outcome::Traced(made ? QEL_OK : FILE_CREATE_ERR);
  });
}

QELERR kQelSetReadOnlyU8(const char* pFile) {
  const FileCall call("kQelSetReadonly");
  call.Enter("pFile=%s", pFile);
  return call.Run(
      [&] { return Found(pFile != nullptr && qel::platform::SetReadOnly(pFile, true).ok()); });
}
