// One open stream: a plain file, a stream inside a compound file, or a memory file. An object is
// for one thread at a time; different objects may be used at once, also on the same element.
#pragma once

#include <qeldiag/filemanager/error.h>
#include <qeldiag/filemanager/manager.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/platform/stream.h>

#include <cstdint>
#include <memory>
#include <string>

class CFileHandle;  // An open element; opaque.
class CFMStorage;
class CFMStorageExcp;

// Operations that return no _FM_ERROR throw CFMError: FILE_ACCESS_ERR when the object is not open.
// Those that take a UTF-8 name throw the bare _FM_ERROR value FILE_SYNTAX_ERR for a null one.
// Whatever opens an object closes it first.
class QEL_API CFMStreamExcp {
 public:
  CFMStreamExcp();
  // These open and never throw; ask IsOpen.
  CFMStreamExcp(const char16_t* name, uint32_t mode, uint32_t flags);
  CFMStreamExcp(const char* name, uint32_t mode, uint32_t flags);
  // Both clone `source`.
  CFMStreamExcp(const CFMStreamExcp& source);
  CFMStreamExcp& operator=(const CFMStreamExcp& source);
  // Closes, but cannot report a failure.
  virtual ~CFMStreamExcp();

  // The full path, cut to fit. FILE_TOOLARGE_ERR when there is no buffer.
  virtual _FM_ERROR GetStreamName(char16_t* buffer, int size);
  virtual _FM_ERROR GetStreamName(char* buffer, int size);
  // Opens the object, unchecked, on a caller's stream. On success it has taken over the caller's
  // reference. A stream that will not go to its start is copied from where it stands to a temporary
  // file, which is then open for reading.
  virtual _FM_ERROR Attach(IStream* stream);

  // "?" and the decimal address of a stream object clones that object, with its mode and flags.
  void Open(const char16_t* name, uint32_t mode, uint32_t flags);
  void Open(const char* name, uint32_t mode, uint32_t flags);
  // Gives up the lock if this object took it. The object is closed even when this fails.
  void Close();
  bool IsOpen() const;

  // Opens `target` on the same element, without a cache and with a position of its own that starts
  // at this one's. A plain file is opened anew, so the share mode must admit that.
  void Clone(CFMStreamExcp& target) const;
  // As Clone, but for `target` the current position counts as 0 and nothing before it is reachable.
  void OpenAtOffset(CFMStreamExcp& target);
  // Opens the storage that holds the stream, in the stream's mode without the create flags.
  void GetStorage(CFMStorageExcp& storage);
  void GetStreamType(uint32_t& type);

  // These return the number of bytes moved. Read writes to `buffer`, whatever its type says.
  uint32_t Read(const void* buffer, uint32_t size);
  uint32_t Read(const void* buffer, uint32_t size, uint32_t position);
  uint32_t Write(const void* buffer, uint32_t size);
  uint32_t Write(const void* buffer, uint32_t size, uint32_t position);
  // `origin` is 0 for the start, 1 for the current position and 2 for the end. Seeking beyond the
  // end extends a memory file.
  uint64_t Seek(int64_t offset, uint32_t origin);
  uint64_t Tell();

  // Of the whole element, without the bytes that wait in the cache of FM_BUFFERED.
  uint64_t GetStreamSize();
  // A position beyond the new end moves there, and that of a plain file always does. A plain file
  // cannot be given 2 GiB or more this way.
  void SetStreamSize(uint64_t size);
  // Hands everything written to the system; for a compound file, to the medium.
  void Commit();
  // Discards nothing.
  void Revert();

  // Locks the element against other threads and processes, for a checked object only. Another
  // holder is waited for a second (FILE_ACCESS_ERR); `ms` paces the tries for a plain file's region
  // lock. Meanwhile objects of other threads that were opened with an FM_SHARE_DENY_ flag wait a
  // second in Read, Write, Seek and Commit, and then fail with FILE_ACCESS_ERR.
  void Lock(uint32_t ms);
  // Through any checked object on the element, on the thread that locked it.
  void Unlock();

  // Up to `size` bytes, from this object's position to that of `dest`. Returns how many.
  uint64_t CopyTo(CFMStreamExcp& dest, uint64_t size);
  // The whole element to a path that is not open, which is created with all that is missing above
  // it. The position stays. Returns the low 32 bits of the count.
  uint32_t Copy(const char16_t* dest, uint32_t unused, bool append);
  uint32_t Copy(const char* dest, uint32_t unused, bool append);

  // The bytes of a memory file. They move only when the file grows while no other object has it
  // open. Every failure is FILE_IO_ERR.
  _FM_ERROR GetMemFilePtr(unsigned char*& block, uint64_t& size);

  // The failure that the error-code twin has kept, which is then forgotten.
  _FM_ERROR GetLastError();

 protected:
  // Closes, and takes the options for an element of that type.
  void Initialize(uint32_t kind, uint32_t flags);
  // Called when Close has released the element.
  virtual void Finish();
  // Traces the text, followed by the element's name.
  void WriteLog(const char* text);

  const CFMError* get_m_ErrObj() const;
  // The object owns the handle that it holds; setting another hands the old one to the caller.
  CFileHandle* get_m_Handle() const;
  void set_m_Handle(CFileHandle* handle);
  CFileHandle* get_m_ParentHandle() const;
  void set_m_ParentHandle(CFileHandle* handle);

  CFMError m_ErrObj;

 private:
  friend class CFMNamedStream;
  friend class CFMStorageExcp;

  void OpenPath(const char16_t* name, uint32_t mode, uint32_t flags);
  void Adopt(std::unique_ptr<CFileHandle> handle, uint32_t flags);

  std::unique_ptr<CFileHandle> m_Handle;
  CFileHandle* m_ParentHandle = nullptr;
  uint32_t m_Flags = FMO_CHECKED;
};

// The error-code twin. It returns each failure's code, keeps the first for GetLastError, and leaves
// the out-parameters of a failed call alone. Only the copy constructor throws.
class QEL_API CFMStream : public CFMStreamExcp {
 public:
  CFMStream();
  CFMStream(const char16_t* name, uint32_t mode, uint32_t flags);
  CFMStream(const char* name, uint32_t mode, uint32_t flags);
  CFMStream(const CFMStream& source);
  CFMStream& operator=(const CFMStream& source);
  ~CFMStream() override;

  _FM_ERROR Open(const char16_t* name, uint32_t mode, uint32_t flags);
  _FM_ERROR Open(const char* name, uint32_t mode, uint32_t flags);
  virtual _FM_ERROR Close();
  _FM_ERROR IsOpen(bool& open) const;

  _FM_ERROR Clone(CFMStream& target);
  _FM_ERROR OpenAtOffset(CFMStream& target);
  _FM_ERROR GetStorage(CFMStorage& storage);
  _FM_ERROR GetStreamType(uint32_t& type);

  _FM_ERROR Read(const void* buffer, uint32_t size, uint32_t& read);
  _FM_ERROR Read(const void* buffer, uint32_t size, uint32_t position, uint32_t& read);
  // Once a write to any plain file has failed, these return that failure and do nothing, until
  // kQelResetGlobalIOError.
  _FM_ERROR Write(const void* buffer, uint32_t size, uint32_t& written);
  _FM_ERROR Write(const void* buffer, uint32_t size, uint32_t position, uint32_t& written);
  _FM_ERROR Seek(int64_t offset, uint32_t origin, uint64_t& position);
  _FM_ERROR Tell(uint64_t& position);

  _FM_ERROR GetStreamSize(uint64_t& size);
  _FM_ERROR SetStreamSize(uint64_t size);
  _FM_ERROR Commit();
  _FM_ERROR Revert();
  _FM_ERROR Lock(uint32_t ms);
  _FM_ERROR Unlock();

  _FM_ERROR CopyTo(CFMStream& dest, uint64_t size, uint64_t& copied);
  _FM_ERROR Copy(const char16_t* dest, uint32_t& copied, uint32_t unused, bool append);
  _FM_ERROR Copy(const char* dest, uint32_t& copied, uint32_t unused, bool append);
};

// A stream that knows its name, and is opened and closed any number of times.
class QEL_API CFMNamedStream : public CFMStream {
 public:
  // These do not open, unless the name is that of a stream object. A bad name throws CFMError.
  CFMNamedStream(const char16_t* name, uint32_t mode, uint32_t flags);
  CFMNamedStream(const char* name, uint32_t mode, uint32_t flags);
  CFMNamedStream(const CFMNamedStream& source);
  CFMNamedStream& operator=(const CFMNamedStream& source);
  ~CFMNamedStream() override;

  // 0 stands for the mode or the flags last given.
  _FM_ERROR Open(uint32_t mode, uint32_t flags);
  _FM_ERROR Close() override;

  // Also while the stream is not open.
  _FM_ERROR GetStreamName(char16_t* buffer, int size) override;
  using CFMStream::GetStreamName;

 protected:
  void Initialize(const char16_t* name, uint32_t mode, uint32_t flags);

 private:
  std::u16string m_Path;
  uint32_t m_Mode = 0;
};
