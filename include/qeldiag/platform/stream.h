// The byte stream that a caller implements to attach it to a file-manager stream object. Streams
// inside compound files are used through the same interface.
#pragma once

#include <qeldiag/platform/component.h>
#include <qeldiag/platform/export.h>

#include <cstdint>

// How streams and storages fail.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001E);
inline constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020);
inline constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070);
inline constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
inline constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109);

enum STREAM_SEEK : uint32_t { STREAM_SEEK_SET, STREAM_SEEK_CUR, STREAM_SEEK_END };

struct STATSTG {
  uint64_t cbSize;  // In bytes.
};

inline constexpr GUID IID_IStream = {0x0C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Bytes with a current position. The library calls one stream object from one thread at a time. An
// operation that a stream does not offer returns STG_E_INVALIDFUNCTION. The pointers that receive
// a count or a position may be null.
struct QEL_API IStream : IUnknown {
  // Both move the position. Reading fewer bytes than asked for, with S_OK, marks the end; writing
  // beyond the end fills the gap with zeros.
  virtual HRESULT Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* written) = 0;
  // The position may lie beyond the end, but not before the start.
  virtual HRESULT Seek(int64_t offset, STREAM_SEEK origin, uint64_t* position) = 0;
  // Cuts the stream or extends it with zeros. The position stays.
  virtual HRESULT SetSize(uint64_t size) = 0;
  // Reads up to `size` bytes and writes them to `target`, each at its own position.
  virtual HRESULT CopyTo(IStream* target, uint64_t size, uint64_t* read, uint64_t* written) = 0;
  // Makes what was written permanent.
  virtual HRESULT Commit() = 0;
  // An exclusive lock on a range of bytes.
  virtual HRESULT LockRegion(uint64_t offset, uint64_t size) = 0;
  virtual HRESULT UnlockRegion(uint64_t offset, uint64_t size) = 0;
  virtual HRESULT Stat(STATSTG* status) = 0;
  // Stores a new object, for the caller to release, with the same bytes and a position of its own
  // that starts at this one's.
  virtual HRESULT Clone(IStream** clone) = 0;

 protected:
  ~IStream() = default;
};

// Property sets are not provided: where the interface asks for one, the answer is null.
struct IPropertySetStorage;
