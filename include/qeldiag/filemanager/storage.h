// One open storage: a folder, or a storage of a compound file. An object is for one thread at a
// time. What is opened through it does not depend on it.
#pragma once

#include <qeldiag/filemanager/error.h>
#include <qeldiag/filemanager/manager.h>
#include <qeldiag/filemanager/stream.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/platform/stream.h>

#include <cstdint>
#include <memory>

// Failures are thrown as CFMError: FILE_ACCESS_ERR when the object is not open. Operations that
// take a UTF-8 name throw the bare _FM_ERROR value FILE_SYNTAX_ERR for a null one. Whatever opens
// an object closes it first. Names that are given back are cut to fit their buffers.
class QEL_API CFMStorageExcp {
 public:
  CFMStorageExcp();
  // Both open. The UTF-8 form never throws; ask IsOpen.
  CFMStorageExcp(const char16_t* path, uint32_t mode, uint32_t flags);
  CFMStorageExcp(const char* path, uint32_t mode, uint32_t flags);
  // A second object on the same element, whatever the share mode; closed if `other` is.
  CFMStorageExcp(const CFMStorageExcp& other);
  CFMStorageExcp& operator=(const CFMStorageExcp& other);
  // Closes, but cannot report a failure.
  virtual ~CFMStorageExcp();

  // The path of a storage ends in its separator.
  void Open(const char16_t* path, uint32_t mode, uint32_t flags);
  void Open(const char* path, uint32_t mode, uint32_t flags);
  // The object is closed even when this fails.
  void Close();
  bool IsOpen() const;

  // A name is that of one element in this storage: one that is empty, holds a bar or steps through
  // "." or ".." is FILE_SYNTAX_ERR, here and in the operations on elements below.
  // Creating is opening with FM_CREATE. Inside a compound file it replaces any namesake, but no
  // storage in which something is open (FILE_ACCESS_ERR). A stream's name that ends in a separator
  // is a storage's, so FILE_ACCESS_ERR; a storage's final separators are no part of its name.
  void CreateStream(const char16_t* name, uint32_t mode, CFMStreamExcp& stream, uint32_t flags);
  void CreateStream(const char* name, uint32_t mode, CFMStreamExcp& stream, uint32_t flags);
  void OpenStream(const char16_t* name, uint32_t mode, CFMStreamExcp& stream, uint32_t flags);
  void OpenStream(const char* name, uint32_t mode, CFMStreamExcp& stream, uint32_t flags);
  void CreateStorage(const char16_t* name, uint32_t mode, CFMStorageExcp& storage, uint32_t flags);
  void CreateStorage(const char* name, uint32_t mode, CFMStorageExcp& storage, uint32_t flags);
  void OpenStorage(const char16_t* name, uint32_t mode, CFMStorageExcp& storage, uint32_t flags);
  void OpenStorage(const char* name, uint32_t mode, CFMStorageExcp& storage, uint32_t flags);
  // Opens `parent`, checked, in this storage's mode without the create flags.
  void GetParentStorage(CFMStorageExcp& parent);

  // Copies the content of `other` INTO THIS storage. Both are folders or both are compound; a
  // folder must have the subfolders already. A checked storage refuses, with FILE_ACCESS_ERR, to
  // replace an element that is open, and a folder one that another process holds against it.
  void CopyTo(const CFMStorageExcp& other);
  // Takes a compound file's changes to the medium.
  void Commit();
  // Discards nothing.
  void Revert();

  // A checked storage refuses these, with FILE_ACCESS_ERR, for an element that is open, and a
  // folder for a file in it that another process holds denying reading or writing. Any storage
  // refuses them in the same way where a name ends in a separator, as a storage's does, and the
  // element is a stream; that separator names no other element.
  // Copies a stream to a storage of either kind, never a storage nor over one.
  void CopyElementTo(const char16_t* name, const CFMStorageExcp& dest, const char16_t* new_name);
  void CopyElementTo(const char* name, const CFMStorageExcp& dest, const char* new_name);
  // To a storage of the same kind. Neither moving nor renaming replaces an element.
  void MoveElementTo(const char16_t* name, const CFMStorageExcp& dest, const char16_t* new_name);
  void MoveElementTo(const char* name, const CFMStorageExcp& dest, const char* new_name);
  void RenameElement(const char16_t* name, const char16_t* new_name);
  void RenameElement(const char* name, const char* new_name);
  // A storage goes with all that is in it; `force` removes read-only files too.
  void RemoveElement(const char16_t* name, bool force);
  void RemoveElement(const char* name, bool force);

  // The elements that match a filter with * and ? ("*.*" for all), as they were at the first call.
  // At the end `found` is false.
  void EnumFirstElement(const char16_t* filter, char16_t* name, int size, uint16_t& type,
                        bool& found);
  void EnumFirstElement(const char* filter, char* name, int size, uint16_t& type, bool& found);
  void EnumNextElement(char16_t* name, int size, uint16_t& type, bool& found);
  void EnumNextElement(char* name, int size, uint16_t& type, bool& found);
  // The name may hold wildcards.
  bool IsExistingElement(const char16_t* name);
  bool IsExistingElement(const char* name);

  // The full path. FILE_TOOLARGE_ERR when there is no buffer.
  void GetStorageName(char16_t* buffer, int size);
  void GetStorageName(char* buffer, int size);
  // The full path that a storage of that name inside this one would have.
  void GetRelativeStorageName(const char16_t* name, char16_t* buffer, int size);
  void GetRelativeStorageName(const char* name, char* buffer, int size);
  void GetStorageType(uint16_t& type);

  // Always null.
  IPropertySetStorage* GetIPropertySetStorage();
  // The failure that the error-code twin has kept; this form does not clear it.
  _FM_ERROR GetLastError();

 protected:
  // Traces the text, followed by the element's name.
  void WriteLog(const char* text);

  CFMError m_ErrObj;

 private:
  friend class CFMStreamExcp;

  void Adopt(std::unique_ptr<CFileHandle> handle);
  void OpenChild(const char16_t* name, uint32_t mode, uint32_t creation, CFMStreamExcp& stream,
                 uint32_t flags);
  void OpenChild(const char16_t* name, uint32_t mode, uint32_t creation, CFMStorageExcp& storage,
                 uint32_t flags);

  std::unique_ptr<CFileHandle> m_Handle;
};

// The error-code twin. It returns each failure's code and keeps the first for GetLastError, except
// those of enumerating and of IsExistingElement. The constructors throw as the base's do.
class QEL_API CFMStorage : public CFMStorageExcp {
 public:
  CFMStorage();
  CFMStorage(const char16_t* path, uint32_t mode, uint32_t flags);
  CFMStorage(const char* path, uint32_t mode, uint32_t flags);
  CFMStorage(const CFMStorage& other);
  CFMStorage& operator=(const CFMStorage& other);
  ~CFMStorage() override;

  _FM_ERROR Open(const char16_t* path, uint32_t mode, uint32_t flags);
  _FM_ERROR Open(const char* path, uint32_t mode, uint32_t flags);
  _FM_ERROR Close();
  _FM_ERROR IsOpen(bool& open) const;

  _FM_ERROR CreateStream(const char16_t* name, uint32_t mode, CFMStream& stream, uint32_t flags);
  _FM_ERROR CreateStream(const char* name, uint32_t mode, CFMStream& stream, uint32_t flags);
  _FM_ERROR OpenStream(const char16_t* name, uint32_t mode, CFMStream& stream, uint32_t flags);
  _FM_ERROR OpenStream(const char* name, uint32_t mode, CFMStream& stream, uint32_t flags);
  _FM_ERROR CreateStorage(const char16_t* name, uint32_t mode, CFMStorage& storage, uint32_t flags);
  _FM_ERROR CreateStorage(const char* name, uint32_t mode, CFMStorage& storage, uint32_t flags);
  _FM_ERROR OpenStorage(const char16_t* name, uint32_t mode, CFMStorage& storage, uint32_t flags);
  _FM_ERROR OpenStorage(const char* name, uint32_t mode, CFMStorage& storage, uint32_t flags);
  // Opens `parent`, whatever its type says.
  _FM_ERROR GetParentStorage(const CFMStorage& parent);

  _FM_ERROR CopyTo(const CFMStorage& other);
  _FM_ERROR Commit();
  _FM_ERROR Revert();

  _FM_ERROR MoveElementTo(const char16_t* name, const CFMStorage& dest, const char16_t* new_name);
  _FM_ERROR MoveElementTo(const char* name, const CFMStorage& dest, const char* new_name);
  _FM_ERROR RenameElement(const char16_t* name, const char16_t* new_name);
  _FM_ERROR RenameElement(const char* name, const char* new_name);
  // Never by force.
  _FM_ERROR RemoveElement(const char16_t* name);
  _FM_ERROR RemoveElement(const char* name);

  _FM_ERROR EnumFirstElement(const char16_t* filter, char16_t* name, int size, uint16_t& type,
                             bool& found);
  _FM_ERROR EnumFirstElement(const char* filter, char* name, int size, uint16_t& type, bool& found);
  _FM_ERROR EnumNextElement(char16_t* name, int size, uint16_t& type, bool& found);
  _FM_ERROR EnumNextElement(char* name, int size, uint16_t& type, bool& found);
  _FM_ERROR IsExistingElement(const char16_t* name, bool& exists);
  _FM_ERROR IsExistingElement(const char* name, bool& exists);

  _FM_ERROR GetStorageName(char16_t* buffer, int size);
  _FM_ERROR GetStorageName(char* buffer, int size);
  _FM_ERROR GetRelativeStorageName(const char16_t* name, char16_t* buffer, int size);
  _FM_ERROR GetRelativeStorageName(const char* name, char* buffer, int size);
  _FM_ERROR GetStorageType(uint16_t& type);

  _FM_ERROR GetIPropertySetStorage(IPropertySetStorage*& properties);
  // The kept failure, which is then forgotten.
  _FM_ERROR GetLastError();
};
