#include <qeldiag/files/file_api.h>

#include <algorithm>
#include <cstring>

#include "files/handles/disk_file.h"
#include "files/handles/handle_table.h"
#include "files/handles/memory_file.h"
#include "files/handles/provider_stream.h"
#include "files/handles/utf8_name.h"
#include "files/zip/member_loading.h"

using namespace qel::files;

namespace {

// The extra code that is recorded when an open has no name.
constexpr int kNoName = 5;

template <class T>
bool IsSpecial(const T* name) {
  const auto begins_with = [name](std::string_view start) {
    return std::equal(start.begin(), start.end(), name, [](char a, T b) { return T(a) == b; });
  };
  return name != nullptr && (begins_with("*") || begins_with("zip:") || begins_with("gzip:"));
}

Outcome Open(const char* name, uint32_t mode, const char* password, HQELFILE& handle) {
  if (name == nullptr) return Outcome::Failed(API_PARAMETER_ERR, {}, kNoName);
  if (name[0] == '*') return OpenMemoryName(name, mode, handle);
  if (std::optional<Outcome> provided = OpenProviderStream(name, mode, handle)) {
    return std::move(*provided);
  }
  if (mode == QELF_READ && qel::zip::IsMemberName(name)) return OpenMember(name, password, handle);
  return OpenDiskFile(name, mode, handle);
}

template <class T>
QELERR OpenConverted(const T* name, uint32_t mode, HQELFILE* handle) {
  if (handle != nullptr) *handle = 0;
  return WithUtf8Name(name, [&](const char* utf8) { return kQelOpenU8(utf8, mode, handle); });
}

Outcome NoTarget(qel::SourcePosition where = qel::SourcePosition::Here()) {
  return Outcome::Failed(API_PARAMETER_ERR, {}, 0, where);
}

// Runs `transfer(OpenFile&, uint32_t& count)`.
QELERR Transfer(const char* function, HQELFILE handle, uint32_t* transferred, auto transfer) {
  uint32_t count = 0;
  const QELERR result = FileCall(function).Run(
      [&] { return WithFile(handle, [&](OpenFile& file) { return transfer(file, count); }); });
  if (transferred != nullptr) *transferred = count;
  return result;
}

}  // namespace

bool isQelSpecialPath(const char* name) { return IsSpecial(name); }
bool isQelSpecialPath(const char16_t* name) { return IsSpecial(name); }

QELERR kQelOpenU8(const char* szFilename, uint32_t dwMode, HQELFILE* phLog, const char* pWd) {
  const FileCall call("kQelOpen");
  call.Enter("szFilename=%s, dwMode=%i, phLog=%p, pWd=%p", szFilename, dwMode, phLog, pWd);
  return call.Run([&] {
    if (phLog == nullptr) return NoTarget();
    *phLog = 0;
    return Open(szFilename, dwMode, pWd, *phLog);
  });
}

QELERR kQelOpenW(const char16_t* name, uint32_t dwMode, HQELFILE* phLog) {
  return OpenConverted(name, dwMode, phLog);
}

QELERR kQelOpenA(const char* name, uint32_t dwMode, HQELFILE* phLog) {
  return OpenConverted(name, dwMode, phLog);
}

QELERR kQelOpenAtOffset(HQELFILE hLog, uint32_t dwMode, HQELFILE* phLogNew) {
  const FileCall call("kQelOpenAtOffset");
  call.Enter("hLog=%p, dwMode=%i, phLogNew=%p", hLog, dwMode, phLogNew);
  return call.Run([&] {
    if (phLogNew == nullptr) return NoTarget();
    *phLogNew = 0;
    return WithFile(hLog, [&](OpenFile& file) { return file.OpenAtPosition(dwMode, *phLogNew); });
  });
}

// Flattened: after a system call the processor mispredicts the return from every frame.
[[gnu::flatten]] QELERR kQelRead(HQELFILE hLog, void* buffer, uint32_t size, uint32_t* read) {
  // Most small reads of a disk file find all their bytes in its buffer. Such a read succeeds, so it
  // owes nothing but its return line.
  if (OpenFile* file = FindOutsideFile(hLog); file != nullptr && file->ReadBuffered(buffer, size)) {
    if (read != nullptr) *read = size;
    return FileCall("kQelRead").Return(QEL_OK);
  }
  return Transfer("kQelRead", hLog, read,
                  [&](OpenFile& file, uint32_t& count) { return file.Read(buffer, size, count); });
}

QELERR kQelWrite(HQELFILE hLog, const void* data, uint32_t size, uint32_t* written) {
  return Transfer("kQelWrite", hLog, written,
                  [&](OpenFile& file, uint32_t& count) { return file.Write(data, size, count); });
}

QELERR kQelReadControlled(HQELFILE hLog, void* buffer, uint32_t size, uint64_t, uint32_t* read) {
  return kQelRead(hLog, buffer, size, read);
}

QELERR kQelWriteControlled(HQELFILE hLog, const void* data, uint32_t size, uint64_t,
                           uint32_t* written) {
  return kQelWrite(hLog, data, size, written);
}

QELERR kQelWriteString(HQELFILE hLog, const char* text) {
  const FileCall call("kQelWriteString");
  call.Enter("hLog=%p, pStr=%s", hLog, text);
  if (text == nullptr) return NoTarget().Tell(call);
  const size_t size = std::strlen(text);
  uint32_t written = 0;
  const QELERR result = kQelWrite(hLog, text, size, &written);
  // This caller gets no count by which to notice a short write.
  return call.Return(result == QEL_OK && written != size ? FILE_WRITE_ERR : result);
}

QELERR kQelSeek(HQELFILE hLog, int64_t position, uint32_t origin) {
  return FileCall("kQelSeek").Run([&] {
    return WithFile(hLog, [&](OpenFile& file) {
      Outcome outcome = file.Seek(position, origin);
      if (outcome.ok()) file.read_ahead().text = {};
      return outcome;
    });
  });
}

QELERR kQelTell(HQELFILE hLog, uint64_t* position) {
  return FileCall("kQelTell").Run([&] {
    if (position == nullptr) return NoTarget();
    return WithFile(hLog, [&](OpenFile& file) { return file.Tell(*position); });
  });
}

bool QelEOF(HQELFILE hLog) {
  uint64_t position = 0;
  uint64_t size = 0;
  return kQelTell(hLog, &position) != QEL_OK || kQelGetFileSize(hLog, &size) != QEL_OK ||
         position == size;
}

QELERR kQelGetFileSize(HQELFILE hLog, uint64_t* size) {
  const FileCall call("kQelGetFileSize");
  call.Enter("hLog=%p, pSize=%p", hLog, size);
  return call.Run([&] {
    if (size == nullptr) return NoTarget();
    Outcome outcome = WithFile(hLog, [&](OpenFile& file) { return file.GetSize(*size); });
    // Unlike the other operations, this one records a handle that is not open.
    const bool not_open = outcome.code() == API_PARAMETER_ERR && hLog < kSlotCount;
    return not_open ? Outcome::Failed(API_PARAMETER_ERR) : std::move(outcome);
  });
}

QELERR kQelSetFileSize(HQELFILE hLog, int64_t size) {
  const FileCall call("kQelSetFileSize");
  call.Enter("hLog=%p, pSize=%I64i", hLog, size);
  return call.Run(
      [&] { return WithFile(hLog, [&](OpenFile& file) { return file.SetSize(size); }); });
}

QELERR kQelCommit(HQELFILE hLog) {
  const FileCall call("kQelCommit");
  call.Enter("hLog=%p", hLog);
  return call.Run([&] { return WithFile(hLog, [](OpenFile& file) { return file.Commit(); }); });
}

QELERR kQelClose(HQELFILE hLog) {
  const FileCall call("kQelClose");
  call.Enter("hLog=%p", hLog);
  if (hLog == 0) return QEL_OK;
  return call.Run([&] { return WithFile(hLog, [&](OpenFile& file) { return file.Close(hLog); }); });
}

QELERR kQelSetPagesToSaveArray(int* pSavePages) {
  const FileCall call("kQelSetPagesToSaveArray");
  call.Enter("pSavePages=%p", pSavePages);
  return call.ReturnKernel(API_NOT_AVAILABLE_ERR);
}
