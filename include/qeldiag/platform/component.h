// The component model that the logging and storage interfaces follow: counted references, interface
// ids and HRESULT results.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>

// Negative means failure.
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  bool operator==(const GUID&) const = default;
};

inline constexpr GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// An object that lives until its last reference is released. Any thread may call these three.
struct QEL_API IUnknown {
  // Stores the object's interface of that id with a new reference, or null with E_NOINTERFACE.
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  // Both return the new number of references.
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};
