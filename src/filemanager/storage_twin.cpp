// The storage class that returns codes.
#include <qeldiag/filemanager/storage.h>

#include "filemanager/failure.h"

using namespace qel::fm;

namespace {

constexpr bool kOnlyReturned = false;  // For Fallback::keeps_raised.

}  // namespace

CFMStorage::CFMStorage() = default;
CFMStorage::CFMStorage(const char16_t* path, uint32_t mode, uint32_t flags)
    : CFMStorageExcp(path, mode, flags) {}
CFMStorage::CFMStorage(const char* path, uint32_t mode, uint32_t flags)
    : CFMStorageExcp(path, mode, flags) {}
CFMStorage::CFMStorage(const CFMStorage& other) = default;
CFMStorage::~CFMStorage() = default;

CFMStorage& CFMStorage::operator=(const CFMStorage& other) {
  if (this != &other)
    Twin(m_ErrObj, {"CFMStorage::Open", FILE_OPEN_ERR}, [&] { CFMStorageExcp::operator=(other); });
  return *this;
}

_FM_ERROR CFMStorage::Open(const char16_t* path, uint32_t mode, uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::Open", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::Open(path, mode, flags); });
}

_FM_ERROR CFMStorage::Open(const char* path, uint32_t mode, uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::Open", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::Open(path, mode, flags); });
}

_FM_ERROR CFMStorage::Close() {
  return Twin(m_ErrObj, {"CFMStorage::Close", FILE_IO_ERR}, [&] { CFMStorageExcp::Close(); });
}

_FM_ERROR CFMStorage::IsOpen(bool& open) const {
  open = CFMStorageExcp::IsOpen();
  return QEL_OK;
}

_FM_ERROR CFMStorage::CreateStream(const char16_t* name, uint32_t mode, CFMStream& stream,
                                   uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::CreateStream", FILE_CREATE_ERR},
              [&] { CFMStorageExcp::CreateStream(name, mode, stream, flags); });
}

_FM_ERROR CFMStorage::CreateStream(const char* name, uint32_t mode, CFMStream& stream,
                                   uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::CreateStream", FILE_CREATE_ERR},
              [&] { CFMStorageExcp::CreateStream(name, mode, stream, flags); });
}

_FM_ERROR CFMStorage::OpenStream(const char16_t* name, uint32_t mode, CFMStream& stream,
                                 uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::OpenStream", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::OpenStream(name, mode, stream, flags); });
}

_FM_ERROR CFMStorage::OpenStream(const char* name, uint32_t mode, CFMStream& stream,
                                 uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::OpenStream", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::OpenStream(name, mode, stream, flags); });
}

_FM_ERROR CFMStorage::CreateStorage(const char16_t* name, uint32_t mode, CFMStorage& storage,
                                    uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::CreateStorage", FILE_CREATE_ERR},
              [&] { CFMStorageExcp::CreateStorage(name, mode, storage, flags); });
}

_FM_ERROR CFMStorage::CreateStorage(const char* name, uint32_t mode, CFMStorage& storage,
                                    uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::CreateStorage", FILE_CREATE_ERR},
              [&] { CFMStorageExcp::CreateStorage(name, mode, storage, flags); });
}

_FM_ERROR CFMStorage::OpenStorage(const char16_t* name, uint32_t mode, CFMStorage& storage,
                                  uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::OpenStorage", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::OpenStorage(name, mode, storage, flags); });
}

_FM_ERROR CFMStorage::OpenStorage(const char* name, uint32_t mode, CFMStorage& storage,
                                  uint32_t flags) {
  return Twin(m_ErrObj, {"CFMStorage::OpenStorage", FILE_OPEN_ERR},
              [&] { CFMStorageExcp::OpenStorage(name, mode, storage, flags); });
}

_FM_ERROR CFMStorage::GetParentStorage(const CFMStorage& parent) {
  return Twin(m_ErrObj, {"CFMStorage::GetParentStorage", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetParentStorage(const_cast<CFMStorage&>(parent)); });
}

_FM_ERROR CFMStorage::CopyTo(const CFMStorage& other) {
  return Twin(m_ErrObj, {"CFMStorage::CreateSCopyTotorage", FILE_IO_ERR},
              [&] { CFMStorageExcp::CopyTo(other); });
}

_FM_ERROR CFMStorage::Commit() {
  return Twin(m_ErrObj, {"CFMStorage::Commit", FILE_IO_ERR}, [&] { CFMStorageExcp::Commit(); });
}

_FM_ERROR CFMStorage::Revert() {
  return Twin(m_ErrObj, {"CFMStorage::Revert", FILE_IO_ERR}, [&] { CFMStorageExcp::Revert(); });
}

_FM_ERROR CFMStorage::MoveElementTo(const char16_t* name, const CFMStorage& dest,
                                    const char16_t* new_name) {
  return Twin(m_ErrObj, {"CFMStorage::MoveElementTo", FILE_IO_ERR},
              [&] { CFMStorageExcp::MoveElementTo(name, dest, new_name); });
}

_FM_ERROR CFMStorage::MoveElementTo(const char* name, const CFMStorage& dest,
                                    const char* new_name) {
  return Twin(m_ErrObj, {"CFMStorage::MoveElementTo", FILE_IO_ERR},
              [&] { CFMStorageExcp::MoveElementTo(name, dest, new_name); });
}

_FM_ERROR CFMStorage::RenameElement(const char16_t* name, const char16_t* new_name) {
  return Twin(m_ErrObj, {"CFMStorage::RenameElement", FILE_IO_ERR},
              [&] { CFMStorageExcp::RenameElement(name, new_name); });
}

_FM_ERROR CFMStorage::RenameElement(const char* name, const char* new_name) {
  return Twin(m_ErrObj, {"CFMStorage::RenameElement", FILE_IO_ERR},
              [&] { CFMStorageExcp::RenameElement(name, new_name); });
}

_FM_ERROR CFMStorage::RemoveElement(const char16_t* name) {
  return Twin(m_ErrObj, {"CFMStorage::RemoveElement", FILE_IO_ERR},
              [&] { CFMStorageExcp::RemoveElement(name, false); });
}

_FM_ERROR CFMStorage::RemoveElement(const char* name) {
  return Twin(m_ErrObj, {"CFMStorage::RemoveElement", FILE_IO_ERR},
              [&] { CFMStorageExcp::RemoveElement(name, false); });
}

_FM_ERROR CFMStorage::EnumFirstElement(const char16_t* filter, char16_t* name, int size,
                                       uint16_t& type, bool& found) {
  return Twin(m_ErrObj, {"CFMStorage::EnumFirstElement", FILE_IO_ERR, kOnlyReturned},
              [&] { CFMStorageExcp::EnumFirstElement(filter, name, size, type, found); });
}

_FM_ERROR CFMStorage::EnumFirstElement(const char* filter, char* name, int size, uint16_t& type,
                                       bool& found) {
  return Twin(m_ErrObj, {"CFMStorage::EnumFirstElement", FILE_IO_ERR, kOnlyReturned},
              [&] { CFMStorageExcp::EnumFirstElement(filter, name, size, type, found); });
}

_FM_ERROR CFMStorage::EnumNextElement(char16_t* name, int size, uint16_t& type, bool& found) {
  return Twin(m_ErrObj, {"CFMStorage::EnumNextElement", FILE_IO_ERR, kOnlyReturned},
              [&] { CFMStorageExcp::EnumNextElement(name, size, type, found); });
}

_FM_ERROR CFMStorage::EnumNextElement(char* name, int size, uint16_t& type, bool& found) {
  return Twin(m_ErrObj, {"CFMStorage::EnumNextElement", FILE_IO_ERR, kOnlyReturned},
              [&] { CFMStorageExcp::EnumNextElement(name, size, type, found); });
}

_FM_ERROR CFMStorage::IsExistingElement(const char16_t* name, bool& exists) {
  return Twin(m_ErrObj, {"CFMStorage::IsExistingElement", FILE_IO_ERR, kOnlyReturned},
              [&] { exists = CFMStorageExcp::IsExistingElement(name); });
}

_FM_ERROR CFMStorage::IsExistingElement(const char* name, bool& exists) {
  return Twin(m_ErrObj, {"CFMStorage::IsExistingElement", FILE_IO_ERR, kOnlyReturned},
              [&] { exists = CFMStorageExcp::IsExistingElement(name); });
}

_FM_ERROR CFMStorage::GetStorageName(char16_t* buffer, int size) {
  return Twin(m_ErrObj, {"CFMStorage::GetStorageName", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetStorageName(buffer, size); });
}

_FM_ERROR CFMStorage::GetStorageName(char* buffer, int size) {
  return Twin(m_ErrObj, {"CFMStorage::GetStorageName", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetStorageName(buffer, size); });
}

_FM_ERROR CFMStorage::GetRelativeStorageName(const char16_t* name, char16_t* buffer, int size) {
  return Twin(m_ErrObj, {"CFMStorage::GetRelativeStorageName", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetRelativeStorageName(name, buffer, size); });
}

_FM_ERROR CFMStorage::GetRelativeStorageName(const char* name, char* buffer, int size) {
  return Twin(m_ErrObj, {"CFMStorage::GetRelativeStorageName", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetRelativeStorageName(name, buffer, size); });
}

_FM_ERROR CFMStorage::GetStorageType(uint16_t& type) {
  return Twin(m_ErrObj, {"CFMStorage::GetStorageType", FILE_IO_ERR},
              [&] { CFMStorageExcp::GetStorageType(type); });
}

_FM_ERROR CFMStorage::GetIPropertySetStorage(IPropertySetStorage*& properties) {
  properties = CFMStorageExcp::GetIPropertySetStorage();
  return QEL_OK;
}

_FM_ERROR CFMStorage::GetLastError() { return m_ErrObj.GetLastErrorId(); }
