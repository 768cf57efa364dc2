#include <qeldiag/filemanager/storage.h>

#include "filemanager/caller_text.h"
#include "filemanager/element_key.h"
#include "filemanager/handle.h"
#include "filemanager/manager.h"
#include "filemanager/trace.h"

using namespace qel;
using namespace qel::fm;

namespace {

constexpr char16_t kEveryName[] = u"*.*";

// A folder does not move from under what is open in it.
void MoveChild(CFileHandle& storage, std::u16string_view name, CFileHandle& target,
               std::u16string_view new_name) {
  const OpenCloseLock lock;
  const std::u16string_view child = ChildName(name);
  const std::u16string_view new_child = ChildName(new_name);
  if (storage.checked()) RequireNothingOpenIn(KeyOfChild(storage.key(), child, false));
  storage.RequireChildKind(name, new_name);
  storage.element().Move(child, target.element(), new_child);
}

// Null at the end.
const char16_t* ReportNext(CFileHandle& storage, char16_t* name, int size, uint16_t& type,
                           bool& found) {
  const ListedElement* const next = storage.NextListed();
  if (next != nullptr) {
    CopyIntoBuffer(next->name, name, size);
    type = next->is_storage ? FM_TYPE_STORAGE : FM_TYPE_STREAM;
  }
  type |= storage.type() & kBackendBits;
  found = next != nullptr;
  return found ? next->name.c_str() : nullptr;
}

// Gives a UTF-8 caller the name that `fill(buffer, size)` writes, or an empty one.
void FillNarrow(char* buffer, int size, auto fill) {
  char16_t wide[kNameBufferSize];
  wide[0] = 0;
  fill(wide, kNameBufferSize);
  CopyNarrowed(wide, buffer, size);
}

}  // namespace

// Life

CFMStorageExcp::CFMStorageExcp() = default;

CFMStorageExcp::CFMStorageExcp(const char16_t* path, uint32_t mode, uint32_t flags) {
  Open(path, mode, flags);
}

CFMStorageExcp::CFMStorageExcp(const char* path, uint32_t mode, uint32_t flags) {
  Attempt([&] { Open(path, mode, flags); });
}

CFMStorageExcp::CFMStorageExcp(const CFMStorageExcp& other) {
  if (other.m_Handle) m_Handle = Guarded([&] { return other.m_Handle->Clone(); });
}

CFMStorageExcp& CFMStorageExcp::operator=(const CFMStorageExcp& other) {
  if (this == &other) return *this;
  Guarded([&] {
    Adopt(other.m_Handle ? other.m_Handle->Clone() : nullptr);
    m_ErrObj = other.m_ErrObj;
  });
  return *this;
}

CFMStorageExcp::~CFMStorageExcp() {
  Attempt([&] { Close(); });
}

// Opening and closing

void CFMStorageExcp::Adopt(std::unique_ptr<CFileHandle> handle) {
  Close();
  m_Handle = std::move(handle);
}

void CFMStorageExcp::Open(const char16_t* path, uint32_t mode, uint32_t flags) {
  Trace("CFMStorage::Open \t<<", path, ">>, mode: ", ModeText{mode});
  Guarded([&] {
    const OpenCloseLock lock;
    const Path parsed(Given(path));
    Close();
    m_Handle = CFileHandle::Open(parsed, FM_TYPE_STORAGE, mode, IsChecked(flags));
  });
}

void CFMStorageExcp::Close() {
  if (!m_Handle) return;
  Trace("CFMStorage::Close \t<<", m_Handle->name(), ">>");
  Guarded([&] { CloseHandle(m_Handle); });
}

bool CFMStorageExcp::IsOpen() const { return m_Handle != nullptr; }

// `creation`, FM_CREATE or 0, comes apart because the trace shows the caller's own mode.
void CFMStorageExcp::OpenChild(const char16_t* name, uint32_t mode, uint32_t creation,
                               CFMStreamExcp& stream, uint32_t flags) {
  Trace("CFMStorage::CreateStream : ", name, ", mode: ", ModeText{mode});
  Guarded([&] {
    const OpenCloseLock lock;
    CFileHandle& self = Opened(m_Handle);
    // A final separator names a storage.
    Require(!EndsInSeparator(Given(name)), FILE_ACCESS_ERR);
    const std::u16string_view child = ChildName(Given(name));
    auto admitted = self.AdmitChild(child, FM_TYPE_STREAM, mode | creation, IsChecked(flags));
    stream.Initialize(admitted.type, flags);
    stream.m_Handle = self.OpenChild(child, std::move(admitted));
    stream.m_ParentHandle = &self;
  });
}

void CFMStorageExcp::OpenChild(const char16_t* name, uint32_t mode, uint32_t creation,
                               CFMStorageExcp& storage, uint32_t flags) {
  Trace("CFMStorage::CreateStorage : ", name, ", mode: ", ModeText{mode});
  Guarded([&] {
    const OpenCloseLock lock;
    CFileHandle& self = Opened(m_Handle);
    const std::u16string_view child = ChildName(Given(name));
    auto admitted = self.AdmitChild(child, FM_TYPE_STORAGE, mode | creation, IsChecked(flags));
    storage.Adopt(self.OpenChild(child, std::move(admitted)));
  });
}

void CFMStorageExcp::CreateStream(const char16_t* name, uint32_t mode, CFMStreamExcp& stream,
                                  uint32_t flags) {
  OpenChild(name, mode, FM_CREATE, stream, flags);
}

void CFMStorageExcp::OpenStream(const char16_t* name, uint32_t mode, CFMStreamExcp& stream,
                                uint32_t flags) {
  OpenChild(name, mode, 0, stream, flags);
}

void CFMStorageExcp::CreateStorage(const char16_t* name, uint32_t mode, CFMStorageExcp& storage,
                                   uint32_t flags) {
  OpenChild(name, mode, FM_CREATE, storage, flags);
}

void CFMStorageExcp::OpenStorage(const char16_t* name, uint32_t mode, CFMStorageExcp& storage,
                                 uint32_t flags) {
  OpenChild(name, mode, 0, storage, flags);
}

void CFMStorageExcp::GetParentStorage(CFMStorageExcp& parent) {
  Guarded([&] {
    const std::u16string name = Opened(m_Handle).name();  // `parent` may be this object.
    parent.Open(Path(name).Parent().c_str(), m_Handle->mode() & ~kCreating, FMO_CHECKED);
    Trace("CFMStorage::GetParentStorage : ", name, "--> ", NameOf(parent.m_Handle));
  });
}

// The content

// Nothing open here is replaced by the other's namesake.
void CFMStorageExcp::CopyTo(const CFMStorageExcp& other) {
  Trace("CFMStorage::CopyTo");
  Guarded([&] {
    CFileHandle& self = Opened(m_Handle);
    Element& source = Opened(other.m_Handle).element();
    if (self.checked()) {
      const OpenCloseLock lock;
      for (const ListedElement& element : source.List(kEveryName))
        RequireNothingOpenIn(KeyOfChild(self.key(), element.name, element.is_storage));
    }
    self.element().CopyAllFrom(source);
  });
}

void CFMStorageExcp::Commit() {
  Trace("CFMStorage::Commit");
  Guarded([&] { Opened(m_Handle).element().Commit(); });
}

void CFMStorageExcp::Revert() {
  Trace("CFMStorage::Revert");
  Opened(m_Handle);
}

void CFMStorageExcp::CopyElementTo(const char16_t* name, const CFMStorageExcp& dest,
                                   const char16_t* new_name) {
  Trace("CFMStorage::CopyElementTo <<", name, ">>");
  Guarded(
      [&] { Opened(m_Handle).CopyChildTo(Given(name), Opened(dest.m_Handle), Given(new_name)); });
}

void CFMStorageExcp::MoveElementTo(const char16_t* name, const CFMStorageExcp& dest,
                                   const char16_t* new_name) {
  Trace("CFMStorage::MoveElementTo : ", name);
  Guarded(
      [&] { MoveChild(Opened(m_Handle), Given(name), Opened(dest.m_Handle), Given(new_name)); });
}

void CFMStorageExcp::RenameElement(const char16_t* name, const char16_t* new_name) {
  Trace("CFMStorage::RenameElement : ", name, " --> ", new_name);
  CFileHandle& self = Opened(m_Handle);
  Guarded([&] { MoveChild(self, Given(name), self, Given(new_name)); });
}

void CFMStorageExcp::RemoveElement(const char16_t* name, bool force) {
  Trace("CFMStorage::RemoveElement : ", name);
  Guarded([&] {
    const OpenCloseLock lock;
    CFileHandle& self = Opened(m_Handle);
    const std::u16string_view child = ChildName(Given(name));
    self.RequireChildClosed(child);
    self.RequireChildKind(name);
    self.element().Remove(child, force);
  });
}

void CFMStorageExcp::EnumFirstElement(const char16_t* filter, char16_t* name, int size,
                                      uint16_t& type, bool& found) {
  Guarded([&] { Opened(m_Handle).StartListing(Given(filter)); });
  if (const char16_t* first = ReportNext(*m_Handle, name, size, type, found)) {
    Trace("CFMStorage::EnumFirstElement :  ", first);
  } else {
    Trace("CFMStorage::EnumFirstElement: NULL");
  }
}

void CFMStorageExcp::EnumNextElement(char16_t* name, int size, uint16_t& type, bool& found) {
  if (const char16_t* next = ReportNext(Opened(m_Handle), name, size, type, found)) {
    Trace("CFMStorage::EnumNextElement : ", next);
  } else {
    Trace("CFMStorage::EnumNextElement: NULL");
  }
}

bool CFMStorageExcp::IsExistingElement(const char16_t* name) {
  return Guarded([&] { return !Opened(m_Handle).element().List(Given(name)).empty(); });
}

// What the object has open

void CFMStorageExcp::GetStorageName(char16_t* buffer, int size) {
  Require(HasRoom(buffer, size), FILE_TOOLARGE_ERR);
  CopyIntoBuffer(Opened(m_Handle).name(), buffer, size, "CFMStorageExcp::GetStorageName%i");
  Trace("CFMStorage::GetStorageName : ", m_Handle->name(), "--> ", buffer);
}

void CFMStorageExcp::GetRelativeStorageName(const char16_t* name, char16_t* buffer, int size) {
  Require(HasRoom(buffer, size), FILE_TOOLARGE_ERR);
  Guarded([&] {
    CopyIntoBuffer(Opened(m_Handle).NameOfChild(Given(name), FM_TYPE_STORAGE), buffer, size,
                   "CFMStorageExcp::GetRelativeStorageName%i");
  });
  Trace("CFMStorage::GetRelativeStorageName : ", m_Handle->name(), " --> ", buffer);
}

void CFMStorageExcp::GetStorageType(uint16_t& type) {
  type = Opened(m_Handle).type();
  Trace("CFMStorage::GetStorageType : ", int{type});
}

IPropertySetStorage* CFMStorageExcp::GetIPropertySetStorage() { return nullptr; }
_FM_ERROR CFMStorageExcp::GetLastError() { return m_ErrObj.get_m_Id(); }
void CFMStorageExcp::WriteLog(const char* text) { Trace(text, NameOf(m_Handle)); }

// The UTF-8 forms

void CFMStorageExcp::Open(const char* path, uint32_t mode, uint32_t flags) {
  Open(Widened(path), mode, flags);
}

void CFMStorageExcp::CreateStream(const char* name, uint32_t mode, CFMStreamExcp& stream,
                                  uint32_t flags) {
  CreateStream(Widened(name), mode, stream, flags);
}

void CFMStorageExcp::OpenStream(const char* name, uint32_t mode, CFMStreamExcp& stream,
                                uint32_t flags) {
  OpenStream(Widened(name), mode, stream, flags);
}

void CFMStorageExcp::CreateStorage(const char* name, uint32_t mode, CFMStorageExcp& storage,
                                   uint32_t flags) {
  CreateStorage(Widened(name), mode, storage, flags);
}

void CFMStorageExcp::OpenStorage(const char* name, uint32_t mode, CFMStorageExcp& storage,
                                 uint32_t flags) {
  OpenStorage(Widened(name), mode, storage, flags);
}

void CFMStorageExcp::CopyElementTo(const char* name, const CFMStorageExcp& dest,
                                   const char* new_name) {
  CopyElementTo(Widened(name), dest, Widened(new_name));
}

void CFMStorageExcp::MoveElementTo(const char* name, const CFMStorageExcp& dest,
                                   const char* new_name) {
  MoveElementTo(Widened(name), dest, Widened(new_name));
}

void CFMStorageExcp::RenameElement(const char* name, const char* new_name) {
  RenameElement(Widened(name), Widened(new_name));
}

void CFMStorageExcp::RemoveElement(const char* name, bool force) {
  RemoveElement(Widened(name), force);
}

void CFMStorageExcp::EnumFirstElement(const char* filter, char* name, int size, uint16_t& type,
                                      bool& found) {
  FillNarrow(name, size, [&](char16_t* wide, int room) {
    EnumFirstElement(Widened(filter), wide, room, type, found);
  });
}

void CFMStorageExcp::EnumNextElement(char* name, int size, uint16_t& type, bool& found) {
  FillNarrow(name, size,
             [&](char16_t* wide, int room) { EnumNextElement(wide, room, type, found); });
}

bool CFMStorageExcp::IsExistingElement(const char* name) {
  return IsExistingElement(Widened(name));
}

void CFMStorageExcp::GetStorageName(char* buffer, int size) {
  FillNarrow(buffer, size, [&](char16_t* wide, int room) { GetStorageName(wide, room); });
}

void CFMStorageExcp::GetRelativeStorageName(const char* name, char* buffer, int size) {
  FillNarrow(buffer, size,
             [&](char16_t* wide, int room) { GetRelativeStorageName(Widened(name), wide, room); });
}
