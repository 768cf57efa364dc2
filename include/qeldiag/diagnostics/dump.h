// Diagnostic snapshots, which ILogMan hands out (docs/logging.md has the file formats). A dump is
// for one thread at a time. Everything given to it is copied; E_FAIL stands for any failure.
#pragma once

#include <qeldiag/platform/component.h>
#include <qeldiag/platform/export.h>

#include <cstdint>

inline constexpr GUID IID_IObjDump = {
    0x79C20091, 0x5F7D, 0x494D, {0xB3, 0xCC, 0xEB, 0x0D, 0x1C, 0x9E, 0x47, 0x84}};
inline constexpr GUID IID_IGrDump = {
    0x7A23D0FA, 0x3C3B, 0x47BB, {0x84, 0xB8, 0x9B, 0x95, 0x5A, 0x45, 0x90, 0x8F}};

// A tree of named objects with typed properties.
struct QEL_API IObjDump : IUnknown {
  // Starts afresh with a root of this name as the current object. The manager has called it.
  virtual HRESULT Init(const char* name) = 0;
  // Writes "<dump name>_<hhmmss>_o.dat" in the data folder.
  virtual HRESULT Save() = 0;

  // Adds a child to the current object, and makes it the current one.
  virtual HRESULT BeginObject(const char* name) = 0;
  // Returns to the parent; fails at the root.
  virtual HRESULT EndObject() = 0;

  // Add a property to the current object.
  virtual HRESULT AddBinary(const char* name, const void* data, int size) = 0;
  virtual HRESULT AddWString(const char* name, const char16_t* text) = 0;
  virtual HRESULT AddWChar(const char* name, char16_t value) = 0;
  virtual HRESULT AddChar(const char* name, char value) = 0;
  virtual HRESULT AddBool(const char* name, bool value) = 0;
  virtual HRESULT AddDouble(const char* name, double value) = 0;
  virtual HRESULT AddInt(const char* name, int value) = 0;
  virtual HRESULT AddString(const char* name, const char* text) = 0;

 protected:
  ~IObjDump() = default;
};

// Coordinates, texts and bitmaps on numbered layers. Init and the reserved operations do nothing.
struct QEL_API IGrDump : IUnknown {
  virtual HRESULT Init(const char* name) = 0;
  // Writes "<dump name>_<hhmmss>_g.dat" in the data folder; fails while there is no item.
  virtual HRESULT Save() = 0;

  // 0 to 32. Layer and color, both 0 at first, hold for the items and texts that follow.
  virtual HRESULT SetLayer(uint32_t layer) = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT SetColor(uint32_t color) = 0;

  // Two kinds of item, whose meaning is up to the program that shows them.
  virtual HRESULT AddItem1(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) = 0;
  virtual HRESULT AddItem2(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) = 0;
  virtual HRESULT AddText(uint32_t x, uint32_t y, const char* text) = 0;
  virtual HRESULT Reserved3() = 0;
  // Rows are padded to whole bytes only. `a` and `b` are not used.
  virtual HRESULT AddBitmap(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t bits_per_pixel,
                            uint32_t width, uint32_t height, const void* pixels) = 0;

 protected:
  ~IGrDump() = default;
};
