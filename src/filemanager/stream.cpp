#include <qeldiag/filemanager/storage.h>
#include <qeldiag/filemanager/stream.h>

#include <unordered_set>

#include "filemanager/caller_text.h"
#include "filemanager/handle.h"
#include "filemanager/manager.h"
#include "filemanager/trace.h"
#include "platform/immortal.h"

using namespace qel;
using namespace qel::fm;

namespace {

// The addresses that a name may give. Under the open/close lock.
std::unordered_set<uintptr_t>& LiveStreams() {
  static Immortal<std::unordered_set<uintptr_t>> streams;
  return *streams;
}

const CFMStreamExcp& StreamAt(uintptr_t address) {
  Require(LiveStreams().contains(address), FILE_SYNTAX_ERR);
  return *reinterpret_cast<const CFMStreamExcp*>(address);
}

}  // namespace

// Life

// Without memory to note its address, the object merely cannot be opened by it.
CFMStreamExcp::CFMStreamExcp() {
  const OpenCloseLock lock;
  Attempt([&] { LiveStreams().insert(reinterpret_cast<uintptr_t>(this)); });
}

CFMStreamExcp::CFMStreamExcp(const char16_t* name, uint32_t mode, uint32_t flags)
    : CFMStreamExcp() {
  Attempt([&] { Open(name, mode, flags); });
}

CFMStreamExcp::CFMStreamExcp(const char* name, uint32_t mode, uint32_t flags) : CFMStreamExcp() {
  Attempt([&] { Open(name, mode, flags); });
}

CFMStreamExcp::CFMStreamExcp(const CFMStreamExcp& source) : CFMStreamExcp() { source.Clone(*this); }

CFMStreamExcp& CFMStreamExcp::operator=(const CFMStreamExcp& source) {
  if (this != &source) source.Clone(*this);
  return *this;
}

CFMStreamExcp::~CFMStreamExcp() {
  const OpenCloseLock lock;
  LiveStreams().erase(reinterpret_cast<uintptr_t>(this));
  Attempt([&] { Close(); });
}

// Opening and closing

void CFMStreamExcp::Initialize(uint32_t kind, uint32_t flags) {
  Close();
  Backend::Of(kind);
  m_Flags = flags;
}

void CFMStreamExcp::Finish() {}

void CFMStreamExcp::Adopt(std::unique_ptr<CFileHandle> handle, uint32_t flags) {
  Initialize(handle->type(), flags);
  m_Handle = std::move(handle);
}

void CFMStreamExcp::OpenPath(const char16_t* name, uint32_t mode, uint32_t flags) {
  const OpenCloseLock lock;
  const Path path(Given(name));
  if (const uint64_t address = path.address()) return StreamAt(address).Clone(*this);
  Initialize(path.type(), flags);
  m_Handle = CFileHandle::Open(path, FM_TYPE_STREAM, mode, IsChecked(flags));
}

void CFMStreamExcp::Open(const char16_t* name, uint32_t mode, uint32_t flags) {
  Trace("CFMStream::Open \t<<", name, ">>, mode: ", ModeText{mode});
  Guarded([&] { OpenPath(name, mode, flags); });
}

void CFMStreamExcp::Open(const char* name, uint32_t mode, uint32_t flags) {
  Open(Widened(name), mode, flags);
}

_FM_ERROR CFMStreamExcp::Attach(IStream* stream) {
  Trace("CFMStreamExcp::Attach\t", reinterpret_cast<size_t>(stream));
  return Attempt([&] {
    Require(stream != nullptr, FILE_INVALIDPOINTER_ERR);
    Initialize(FM_TYPE_COMPOUND, FMO_UNCHECKED);
    m_Handle = CFileHandle::Attach(*stream);
    if (m_Handle->checked()) m_Flags = FMO_CHECKED;
  });
}

void CFMStreamExcp::Close() {
  if (!m_Handle) return;
  Trace("CFMStream::0Close \t<<", m_Handle->name(), ">>");
  Guarded([&] { RunBoth([&] { CloseHandle(m_Handle); }, [&] { Finish(); }); });
}

bool CFMStreamExcp::IsOpen() const { return m_Handle != nullptr; }

void CFMStreamExcp::Clone(CFMStreamExcp& target) const {
  Trace("CFMStream::Clone");
  if (&target != this) Guarded([&] { target.Adopt(Opened(m_Handle).Clone(), m_Flags); });
}

void CFMStreamExcp::OpenAtOffset(CFMStreamExcp& target) {
  Trace("CFMStream::OpenAtOffset \t<<", NameOf(m_Handle), ">>");
  if (&target == this) return;
  Guarded([&] {
    CFileHandle::Ptr window = Opened(m_Handle).Clone();
    window->StartWindowHere();
    target.Adopt(std::move(window), m_Flags);
  });
}

void CFMStreamExcp::GetStorage(CFMStorageExcp& storage) {
  Trace("CFMStream::GetStorage");
  Guarded([&] {
    CFileHandle& handle = Opened(m_Handle);
    if (CFileHandle::Ptr parent = handle.CloneParent()) return storage.Adopt(std::move(parent));
    storage.Open(Path(handle.name()).Parent().c_str(), handle.mode() & ~kCreating, FMO_CHECKED);
  });
}

// What the object has open

_FM_ERROR CFMStreamExcp::GetStreamName(char16_t* buffer, int size) {
  Trace("CFMStream::GetStreamName returns: \t<<", NameOf(m_Handle), ">>");
  if (m_Handle && !HasRoom(buffer, size)) return FILE_TOOLARGE_ERR;
  return Attempt([&] { CopyIntoBuffer(Opened(m_Handle).name(), buffer, size); });
}

_FM_ERROR CFMStreamExcp::GetStreamName(char* buffer, int size) {
  return ViaUtf16(buffer, size,
                  [&](char16_t* wide, int room) { return GetStreamName(wide, room); });
}

void CFMStreamExcp::GetStreamType(uint32_t& type) {
  Trace("CFMStream::GetStreamType");
  type = Opened(m_Handle).type();
}

_FM_ERROR CFMStreamExcp::GetLastError() { return m_ErrObj.GetLastErrorId(); }

// Bytes

uint32_t CFMStreamExcp::Read(const void* buffer, uint32_t size) {
  return Guarded([&] { return Opened(m_Handle).Read(const_cast<void*>(buffer), size); });
}

uint32_t CFMStreamExcp::Read(const void* buffer, uint32_t size, uint32_t position) {
  Seek(position, kFromStart);
  return Read(buffer, size);
}

uint32_t CFMStreamExcp::Write(const void* buffer, uint32_t size) {
  return Guarded([&] { return Opened(m_Handle).Write(buffer, size); });
}

uint32_t CFMStreamExcp::Write(const void* buffer, uint32_t size, uint32_t position) {
  Seek(position, kFromStart);
  return Write(buffer, size);
}

uint64_t CFMStreamExcp::Seek(int64_t offset, uint32_t origin) {
  return Guarded([&] { return Opened(m_Handle).Seek(offset, origin); });
}

uint64_t CFMStreamExcp::Tell() {
  return Guarded([&] { return Opened(m_Handle).Tell(); });
}

uint64_t CFMStreamExcp::GetStreamSize() {
  Trace("CFMStream::GetStreamSize \t<<", NameOf(m_Handle), ">>");
  const uint64_t size = Guarded([&] { return Opened(m_Handle).element().Size(); });
  Trace("CFMStream::GetStreamSize returns: ", static_cast<int32_t>(size));
  return size;
}

void CFMStreamExcp::SetStreamSize(uint64_t size) {
  Trace("CFMStream::SetStreamSize  \t<<", NameOf(m_Handle), ">>, lNewSize: ", size);
  Guarded([&] { Opened(m_Handle).element().Resize(size); });
}

void CFMStreamExcp::Commit() {
  Trace("CFMStream::Commit \t<<", NameOf(m_Handle), ">>");
  Guarded([&] { Opened(m_Handle).Commit(); });
}

void CFMStreamExcp::Revert() {
  Trace("CFMStream::Revert \t<<", NameOf(m_Handle), ">>");
  Opened(m_Handle);
}

void CFMStreamExcp::Lock(uint32_t ms) {
  Trace("CFMStream::Locking file <<", NameOf(m_Handle), ">> for ", static_cast<int32_t>(ms), "ms");
  Guarded([&] { Opened(m_Handle).Lock(ms); });
}

void CFMStreamExcp::Unlock() {
  Trace("CFMStream::UnLock \t<<", NameOf(m_Handle), ">>");
  Guarded([&] { Opened(m_Handle).Unlock(); });
}

uint64_t CFMStreamExcp::CopyTo(CFMStreamExcp& dest, uint64_t size) {
  Trace("CFMStream::CopyTo");
  if (&dest == this) return 0;
  return Guarded([&] { return Opened(m_Handle).CopyTo(Opened(dest.m_Handle), size); });
}

uint32_t CFMStreamExcp::Copy(const char16_t* dest, uint32_t, bool append) {
  Trace("CFMStreamExcp::Copy : ", NameOf(m_Handle), "-- > ", dest);
  return Guarded([&] { return Opened(m_Handle).CopyToPath(Path(Given(dest)), append); });
}

uint32_t CFMStreamExcp::Copy(const char* dest, uint32_t unused, bool append) {
  return Copy(Widened(dest), unused, append);
}

_FM_ERROR CFMStreamExcp::GetMemFilePtr(unsigned char*& block, uint64_t& size) {
  Trace("CFMStream::GetMemFilePtr");
  const _FM_ERROR result = Attempt([&] {
    const auto memory = Opened(m_Handle).element().Memory();
    Require(memory || !m_Handle->checked(), FILE_ACCESS_ERR);
    if (!memory) return;
    block = memory->data();
    size = memory->size();
  });
  return result == QEL_OK ? QEL_OK : FILE_IO_ERR;
}

// For derived classes

void CFMStreamExcp::WriteLog(const char* text) { Trace(text, NameOf(m_Handle)); }

const CFMError* CFMStreamExcp::get_m_ErrObj() const { return &m_ErrObj; }
CFileHandle* CFMStreamExcp::get_m_Handle() const { return m_Handle.get(); }
CFileHandle* CFMStreamExcp::get_m_ParentHandle() const { return m_ParentHandle; }
void CFMStreamExcp::set_m_ParentHandle(CFileHandle* handle) { m_ParentHandle = handle; }

void CFMStreamExcp::set_m_Handle(CFileHandle* handle) {
  std::ignore = m_Handle.release();
  m_Handle.reset(handle);
}
