// The stream classes that return codes.
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/filemanager/storage.h>
#include <qeldiag/filemanager/stream.h>

#include "filemanager/caller_text.h"
#include "filemanager/handle.h"
#include "filemanager/trace.h"

using namespace qel::fm;

CFMStream::CFMStream() = default;
CFMStream::CFMStream(const char16_t* name, uint32_t mode, uint32_t flags) {
  Open(name, mode, flags);
}
CFMStream::CFMStream(const char* name, uint32_t mode, uint32_t flags) { Open(name, mode, flags); }
CFMStream::CFMStream(const CFMStream& source) = default;
CFMStream::~CFMStream() = default;

CFMStream& CFMStream::operator=(const CFMStream& source) {
  if (this != &source) Attempt([&] { CFMStreamExcp::operator=(source); });
  return *this;
}

_FM_ERROR CFMStream::Open(const char16_t* name, uint32_t mode, uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStream::Open", FILE_OPEN_ERR},
              [&] { CFMStreamExcp::Open(name, mode, flags); });
}

_FM_ERROR CFMStream::Open(const char* name, uint32_t mode, uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStream::Open", FILE_OPEN_ERR},
              [&] { CFMStreamExcp::Open(name, mode, flags); });
}

_FM_ERROR CFMStream::Close() {
  return Twin(m_ErrObj, {"CFMStream::Close", FILE_IO_ERR}, [&] { CFMStreamExcp::Close(); });
}

_FM_ERROR CFMStream::IsOpen(bool& open) const {
  open = CFMStreamExcp::IsOpen();
  return QEL_OK;
}

_FM_ERROR CFMStream::Clone(CFMStream& target) {
  return Twin(m_ErrObj, {"CFMStream::Clone", FILE_IO_ERR}, [&] { CFMStreamExcp::Clone(target); });
}

_FM_ERROR CFMStream::OpenAtOffset(CFMStream& target) {
  return Twin(m_ErrObj, {"CFMStream::OpenAtOffset", FILE_IO_ERR},
              [&] { CFMStreamExcp::OpenAtOffset(target); });
}

_FM_ERROR CFMStream::GetStorage(CFMStorage& storage) {
  return Twin(m_ErrObj, {"CFMStream::GetStorage", FILE_IO_ERR},
              [&] { CFMStreamExcp::GetStorage(storage); });
}

_FM_ERROR CFMStream::GetStreamType(uint32_t& type) {
  return Twin(m_ErrObj, {"CFMStream::GetStreamType", FILE_IO_ERR},
              [&] { CFMStreamExcp::GetStreamType(type); });
}

_FM_ERROR CFMStream::Read(const void* buffer, uint32_t size, uint32_t& read) {
  return Twin(m_ErrObj, {"CFMStream::Read", FILE_READ_ERR},
              [&] { read = CFMStreamExcp::Read(buffer, size); });
}

_FM_ERROR CFMStream::Read(const void* buffer, uint32_t size, uint32_t position, uint32_t& read) {
  return Twin(m_ErrObj, {"CFMStream::Read", FILE_READ_ERR},
              [&] { read = CFMStreamExcp::Read(buffer, size, position); });
}

_FM_ERROR CFMStream::Write(const void* buffer, uint32_t size, uint32_t& written) {
  if (const QELERR earlier = kQelGetGlobalIOError()) return earlier;
  return Twin(m_ErrObj, {"CFMStream::Write", FILE_WRITE_ERR},
              [&] { written = CFMStreamExcp::Write(buffer, size); });
}

_FM_ERROR CFMStream::Write(const void* buffer, uint32_t size, uint32_t position,
                           uint32_t& written) {
  if (const QELERR earlier = kQelGetGlobalIOError()) return earlier;
  return Twin(m_ErrObj, {"CFMStream::Write", FILE_WRITE_ERR},
              [&] { written = CFMStreamExcp::Write(buffer, size, position); });
}

_FM_ERROR CFMStream::Seek(int64_t offset, uint32_t origin, uint64_t& position) {
  return Twin(m_ErrObj, {"CFMStream::Seek", FILE_SEEK_ERR},
              [&] { position = CFMStreamExcp::Seek(offset, origin); });
}

_FM_ERROR CFMStream::Tell(uint64_t& position) {
  return Twin(m_ErrObj, {"CFMStream::Tell", FILE_IO_ERR},
              [&] { position = CFMStreamExcp::Tell(); });
}

_FM_ERROR CFMStream::GetStreamSize(uint64_t& size) {
  return Twin(m_ErrObj, {"CFMStream::GetStreamSize", FILE_IO_ERR},
              [&] { size = CFMStreamExcp::GetStreamSize(); });
}

_FM_ERROR CFMStream::SetStreamSize(uint64_t size) {
  return Twin(m_ErrObj, {"CFMStream::SetStreamSize", FILE_IO_ERR},
              [&] { CFMStreamExcp::SetStreamSize(size); });
}

_FM_ERROR CFMStream::Commit() {
  return Twin(m_ErrObj, {"CFMStream::Commit", FILE_IO_ERR}, [&] { CFMStreamExcp::Commit(); });
}

_FM_ERROR CFMStream::Revert() {
  return Twin(m_ErrObj, {"CFMStream::Revert", FILE_IO_ERR}, [&] { CFMStreamExcp::Revert(); });
}

_FM_ERROR CFMStream::Lock(uint32_t ms) {
  return Twin(m_ErrObj, {"CFMStream::Lock", FILE_LOCKVIOLATION_ERR},
              [&] { CFMStreamExcp::Lock(ms); });
}

_FM_ERROR CFMStream::Unlock() {
  return Twin(m_ErrObj, {"CFMStream::Unlock", FILE_LOCKVIOLATION_ERR},
              [&] { CFMStreamExcp::Unlock(); });
}

_FM_ERROR CFMStream::CopyTo(CFMStream& dest, uint64_t size, uint64_t& copied) {
  return Twin(m_ErrObj, {"CFMStream::CopyTo", FILE_IO_ERR},
              [&] { copied = CFMStreamExcp::CopyTo(dest, size); });
}

_FM_ERROR CFMStream::Copy(const char16_t* dest, uint32_t& copied, uint32_t unused, bool append) {
  return Twin(m_ErrObj, {"CFMStream::Copy", FILE_OPEN_ERR},
              [&] { copied = CFMStreamExcp::Copy(dest, unused, append); });
}

_FM_ERROR CFMStream::Copy(const char* dest, uint32_t& copied, uint32_t unused, bool append) {
  return Twin(m_ErrObj, {"CFMStream::Copy", FILE_OPEN_ERR},
              [&] { copied = CFMStreamExcp::Copy(dest, unused, append); });
}

// Named streams

CFMNamedStream::CFMNamedStream(const char16_t* name, uint32_t mode, uint32_t flags) {
  Initialize(name, mode, flags);
}

CFMNamedStream::CFMNamedStream(const char* name, uint32_t mode, uint32_t flags) {
  if (const Utf8toUtf16 wide(name); wide.str() != nullptr) Initialize(wide, mode, flags);
}

CFMNamedStream::CFMNamedStream(const CFMNamedStream& source) = default;
CFMNamedStream::~CFMNamedStream() {
  if (m_Handle) CFMNamedStream::Close();
}

CFMNamedStream& CFMNamedStream::operator=(const CFMNamedStream& source) {
  if (this == &source) return *this;
  Attempt([&] {
    std::u16string path = source.m_Path;
    source.CFMStreamExcp::Clone(*this);
    m_Path = std::move(path);
    m_Mode = source.m_Mode;
  });
  return *this;
}

void CFMNamedStream::Initialize(const char16_t* name, uint32_t mode, uint32_t flags) {
  Guarded([&] {
    const Path path = Path(Given(name)).Full();
    m_Path = path.text();
    if (path.address() != 0) return OpenPath(name, mode, flags);
    CFMStreamExcp::Initialize(path.type(), flags);
    m_Mode = mode;
  });
}

_FM_ERROR CFMNamedStream::Open(uint32_t mode, uint32_t flags) {
  Trace("CFMNamedStream::Open \t<<", m_Path, ">>, mode: ", ModeText{m_Mode});
  if (mode != 0) m_Mode = mode;
  return Twin(m_ErrObj, {"CFMStream::Open", FILE_OPEN_ERR},
              [&] { OpenPath(m_Path.c_str(), m_Mode, flags != 0 ? flags : m_Flags); });
}

_FM_ERROR CFMNamedStream::Close() {
  Trace("CFMNamedStream::Close\t<<", NameOf(m_Handle), ">>");
  if (!m_Handle) return QEL_OK;
  return Twin(m_ErrObj, {"CFMStream::Close", FILE_IO_ERR}, [&] { CloseHandle(m_Handle); });
}

_FM_ERROR CFMNamedStream::GetStreamName(char16_t* buffer, int size) {
  return Attempt([&] { CopyIntoBuffer(m_Path, buffer, size); }) == QEL_OK ? QEL_OK : FILE_IO_ERR;
}
