// The typed settings; setting.h has the rules that they share. Most callers declare theirs through
// handles.h and meet these classes behind a handle's operator->.
//
// Constructors drop CLONEDBIT and, but for the 8-bit string's, SLINK. ChangeDefaultValue and
// ChangeEnumType work only under STAYINPENDING, and tell whether they did. The "AtMyOwnRisk" forms
// always work: values that were stored stay, and pointers to the old default may die.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/settings/enum_type.h>
#include <qeldiag/settings/setting.h>

template <class T>
class QEL_API CNumberSettingData : public CBaseSettingData {
 public:
  // -1 once the setting has been written, if the thread's collection does not exist.
  T GetValue() const;
  void SetValue(T value);

  T GetDefault() const;
  bool ChangeDefaultValue(T value);
  // Returns the previous default.
  T ChangeDefaultValueAtMyOwnRisk(T value);

 protected:
  using CBaseSettingData::CBaseSettingData;
};

template <class T>
class QEL_API CTextSettingData : public CBaseSettingData {
 public:
  // Null if there is no value. The text lasts until this collection's value is next written.
  const T* GetValue() const;
  // Null stands for SetToDefault(false).
  void SetValue(const T* text);

  // A null default is taken for the empty text.
  const T* GetDefault() const;
  bool ChangeDefaultValue(const T* text);
  void ChangeDefaultValueAtMyOwnRisk(const T* text);

 protected:
  using CBaseSettingData::CBaseSettingData;
};

// The size never changes. Writing to an array that has no value starts from the default.
template <class T>
class QEL_API CArraySettingData : public CBaseSettingData {
 public:
  int GetSize() const;

  // Null if there is no value. The elements last until this collection's value is next written.
  const T* GetValue() const;
  // Null stands for SetToDefault(false).
  void SetValue(const T* values);
  // -1, or 4294967295.0, outside the array and without a value.
  T GetValAt(int index) const;
  void SetValAt(int index, T value);
  // This collection's own elements, or null. Changing them calls no callback.
  T* GetWritableArray();

  const T* GetDefault() const;
  // 0xEFFFFFFF, or 4294967295.0, outside the array.
  T GetDefaultAt(int index) const;
  void SetToDefaultAt(int index, bool force);
  bool ChangeDefaultValue(const T* values);
  void ChangeDefaultValueAtMyOwnRisk(const T* values);

 protected:
  using CBaseSettingData::CBaseSettingData;
};

extern template class CNumberSettingData<int>;
extern template class CNumberSettingData<double>;
extern template class CTextSettingData<char>;
extern template class CTextSettingData<char16_t>;
extern template class CArraySettingData<int>;
extern template class CArraySettingData<double>;

class QEL_API CIntSettingData : public CNumberSettingData<int> {
 public:
  // INT.
  CIntSettingData(unsigned flags, int def);
  // BOOL for null and et_BOOL, else ENUM. Without `copy` the type must outlive the setting.
  CIntSettingData(unsigned flags, const CEnumType* type, bool copy, int def);
  // ENUM, over a list or over pairs of a name and a value up to a null name.
  CIntSettingData(unsigned flags, const SEnumTypeElement* elements, int def);
  CIntSettingData(unsigned flags, int def, const char* name, int value, ...);
  CIntSettingData(CIntSettingData* other, bool cloned);

  // Null for INT.
  const CEnumType* GetEnumTypePtr() const;
  // The elements and the number of valid ones, where not null; nothing for INT.
  void GetEnumElements(const SEnumTypeElement** elements, int* count) const;
  // Null makes the setting INT and et_BOOL makes it BOOL; any other type is copied.
  bool ChangeEnumType(const CEnumType* type);
  bool ChangeEnumType(const SEnumTypeElement* elements);
};

class QEL_API CDoubleSettingData : public CNumberSettingData<double> {
 public:
  CDoubleSettingData(unsigned flags, double def);
  CDoubleSettingData(CDoubleSettingData* other, bool cloned);
};

// With SLINK the text is a path from the root of the tree. A value that names no node, a link or a
// reference becomes empty, and so does a default that names no node below `root` (null for
// StsManRoot).
class QEL_API CStringSettingData : public CTextSettingData<char> {
 public:
  CStringSettingData(unsigned flags, const char* def, CStsTreeNode* root);
  CStringSettingData(CStringSettingData* other, bool cloned);
};

class QEL_API CUStringSettingData : public CTextSettingData<char16_t> {
 public:
  CUStringSettingData(unsigned flags, const char16_t* def);
  CUStringSettingData(CUStringSettingData* other, bool cloned);
};

// Here and below `defs` is a block from D_RmAlloc or malloc, which the setting takes over.
class QEL_API CIntArraySettingData : public CArraySettingData<int> {
 public:
  // ARRAY_INT. In the second form a later argument that equals `end`, and all after it, are 0.
  CIntArraySettingData(unsigned flags, int size, int* defs);
  CIntArraySettingData(unsigned flags, int size, int end, int first, ...);
  // SET, or else ARRAY_BOOL or ARRAY_ENUM. The names are given as for CIntSettingData.
  CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set, const CEnumType* type,
                       bool copy);
  CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set,
                       const SEnumTypeElement* elements);
  CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set, const char* name,
                       int value, ...);
  CIntArraySettingData(CIntArraySettingData* other, bool cloned);

  const CEnumType* GetEnumTypePtr() const;
  void GetEnumElements(const SEnumTypeElement** elements, int* count) const;
};

class QEL_API CDoubleArraySettingData : public CArraySettingData<double> {
 public:
  CDoubleArraySettingData(unsigned flags, int size, double* defs);
  // An argument that equals `end`, and all after it, are 0.
  CDoubleArraySettingData(unsigned flags, int size, double end, ...);
  CDoubleArraySettingData(CDoubleArraySettingData* other, bool cloned);
};

// Stands below a symbolic link for the setting at the same path below the link's target, and reads
// and writes that setting's text. It is never saved.
class QEL_API CRefSettingData : public CBaseSettingData {
 public:
  explicit CRefSettingData(unsigned flags);

  // The target in this collection, which is looked up when there is none or it has been destroyed.
  CBaseSettingData* GetValue() const;
  void SetValue(CBaseSettingData* target);
  // The target in the lowest collection that has one. `*examined`, if not null, becomes the number
  // of ids that were looked at.
  CBaseSettingData* GetFirstValidValue(int* examined) const;

  bool IsDefault() const override;
  void SetToDefault(bool force) override;
  // The nearest link above the setting's node, else the root; null if there is nothing above.
  CStsTreeNode* GetSLinkNode() const override;

 private:
  tagSTSIRC GetValueAsStringWithoutEncrypt(char* buffer, unsigned* size) const override;
  tagSTSIRC SetValueAsStringWithoutEncrypt(const char* text) override;
};

// The constructors, on the heap. These copy `defs`.
QEL_API CIntSettingData* CreateIntSettingData(unsigned flags, int def);
QEL_API CIntSettingData* CreateIntSettingData(unsigned flags, const CEnumType* type, bool copy,
                                              int def);
QEL_API CIntSettingData* CreateIntSettingData(unsigned flags, const SEnumTypeElement* elements,
                                              int def);
QEL_API CDoubleSettingData* CreateDoubleSettingData(unsigned flags, double def);
QEL_API CStringSettingData* CreateStringSettingData(unsigned flags, const char* def,
                                                    CStsTreeNode* root);
QEL_API CUStringSettingData* CreateUStringSettingData(unsigned flags, const char16_t* def);
QEL_API CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs);
QEL_API CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs,
                                                        bool is_set, const CEnumType* type,
                                                        bool copy);
QEL_API CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs,
                                                        bool is_set,
                                                        const SEnumTypeElement* elements);
QEL_API CDoubleArraySettingData* CreateDoubleArraySettingData(unsigned flags, int size,
                                                              const double* defs);
