// Settings declared by name, usually as globals:
//
//   CIntSetting dpi("Scan.Dpi", 0, 300);
//
// All handles of one name share one setting, whose flags and default are those of the first to be
// made. A handle reads and writes the value of the calling thread's collection; any thread may, and
// neither throws. It may be made and used in any static constructor or destructor, and is valid
// until its node is deleted. Constructors throw what CStsTreeNode::AddChildNode throws.
// A copy stands for the same setting; assigning one handle to another assigns the value.
//
// A handle has no target while it is a reference that leads nowhere, or if its name was declared
// with another class. It then reads -1, false, 0.0 or null, and ignores what is written.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/settings/values.h>

template <class Data>
class QEL_API CSettingHandle {
 public:
  // Null without a target.
  Data* operator->() const;

 protected:
  CStsTreeNode* node_ = nullptr;
};

extern template class CSettingHandle<CIntSettingData>;
extern template class CSettingHandle<CDoubleSettingData>;
extern template class CSettingHandle<CStringSettingData>;
extern template class CSettingHandle<CUStringSettingData>;
extern template class CSettingHandle<CIntArraySettingData>;
extern template class CSettingHandle<CDoubleArraySettingData>;

class QEL_API CIntSetting : public CSettingHandle<CIntSettingData> {
 public:
  CIntSetting(const char* name, unsigned flags, int def);
  CIntSetting(const CIntSetting&) = default;

  operator int() const;
  CIntSetting& operator=(int value);
  CIntSetting& operator=(const CIntSetting& other) { return *this = static_cast<int>(other); }
  // Each is one indivisible step, and wraps around.
  CIntSetting& operator+=(int amount);
  CIntSetting& operator-=(int amount);
};

class QEL_API CBoolSetting : public CSettingHandle<CIntSettingData> {
 public:
  CBoolSetting(const char* name, unsigned flags, bool def);
  CBoolSetting(const CBoolSetting&) = default;

  operator bool() const;
  CBoolSetting& operator=(bool value);
  CBoolSetting& operator=(const CBoolSetting& other) { return *this = static_cast<bool>(other); }
};

class QEL_API CDoubleSetting : public CSettingHandle<CDoubleSettingData> {
 public:
  CDoubleSetting(const char* name, unsigned flags, double def);
  CDoubleSetting(const CDoubleSetting&) = default;

  operator double() const;
  CDoubleSetting& operator=(double value);
  CDoubleSetting& operator=(const CDoubleSetting& other) {
    return *this = static_cast<double>(other);
  }
  CDoubleSetting& operator+=(double amount);
  CDoubleSetting& operator-=(double amount);
};

// What the handles below read lasts until that value is next written. Assigning null sets the
// default, and an array that is assigned has at least the setting's size.

class QEL_API CStringSetting : public CSettingHandle<CStringSettingData> {
 public:
  CStringSetting(const char* name, unsigned flags, const char* def);
  CStringSetting(const CStringSetting&) = default;

  operator const char*() const;
  bool is_empty() const;
  CStringSetting& operator=(const char* text);
  CStringSetting& operator=(const CStringSetting& other) {
    return *this = static_cast<const char*>(other);
  }
};

class QEL_API CUStringSetting : public CSettingHandle<CUStringSettingData> {
 public:
  CUStringSetting(const char* name, unsigned flags, const char16_t* def);
  CUStringSetting(const CUStringSetting&) = default;

  operator const char16_t*() const;
  bool is_empty() const;
  CUStringSetting& operator=(const char16_t* text);
  CUStringSetting& operator=(const CUStringSetting& other) {
    return *this = static_cast<const char16_t*>(other);
  }
};

// The default is a list in which a later element that equals `end`, and all after it, are 0; or an
// array; or one value for all elements. Without a `type` the setting is ARRAY_INT.
class QEL_API CIntArraySetting : public CSettingHandle<CIntArraySettingData> {
 public:
  CIntArraySetting(const char* name, unsigned flags, int count, int end, const CEnumType* type,
                   bool is_set, bool copy_type, int first, ...);
  CIntArraySetting(const char* name, unsigned flags, int count, const int* defs,
                   const CEnumType* type = nullptr, bool is_set = false, bool copy_type = false);
  CIntArraySetting(int def, const char* name, unsigned flags, int count,
                   const CEnumType* type = nullptr, bool is_set = false, bool copy_type = false);
  CIntArraySetting(const CIntArraySetting&) = default;

  operator const int*() const;
  CIntArraySetting& operator=(const int* values);
  CIntArraySetting& operator=(const CIntArraySetting& other) {
    return *this = static_cast<const int*>(other);
  }
};

class QEL_API CDoubleArraySetting : public CSettingHandle<CDoubleArraySettingData> {
 public:
  CDoubleArraySetting(const char* name, unsigned flags, int count, double end, double first, ...);
  CDoubleArraySetting(const char* name, unsigned flags, int count, const double* defs);
  CDoubleArraySetting(double def, const char* name, unsigned flags, int count);
  CDoubleArraySetting(const CDoubleArraySetting&) = default;

  operator const double*() const;
  CDoubleArraySetting& operator=(const double* values);
  CDoubleArraySetting& operator=(const CDoubleArraySetting& other) {
    return *this = static_cast<const double*>(other);
  }
};

// Declare an ENUM setting, or a BOOL one for null and et_BOOL, and give what the tree then holds
// under that name.
QEL_API CBaseSettingData* CreateEnumSetting(const char* name, unsigned flags, const CEnumType* type,
                                            bool copy_type, int def);
QEL_API CBaseSettingData* CreateEnumSetting(const char* name, unsigned flags,
                                            const SEnumTypeElement* elements, int def);
// With null they do nothing, and give -1.
QEL_API void EnumSetVal(CIntSettingData* setting, int value);
QEL_API int EnumGetVal(CIntSettingData* setting);

// "Kernel.DumpError": whether recorded errors and warnings are appended to a file.
extern QEL_API CBoolSetting sts_dumpError;
// "Kernel.DumpErrorFile": that file. The default, "QelErr.log", lies in the temporary folder.
extern QEL_API CUStringSetting sts_dumpErrorFileW;
// "Global.StsMan.LogLoad": 1 tells of each load on the standard output, 2 also of each entry.
extern QEL_API CIntSetting sts_LogLoad;
// "Kernel.OcrMgr.Spell.VerticalDictionaries", for the toolkit's other modules.
extern QEL_API CStringSetting sts_splVertDicts;
