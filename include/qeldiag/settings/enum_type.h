// The names of the values of an enumeration setting.
#pragma once

#include <qeldiag/platform/export.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// A list of these ends with a null name.
#pragma pack(push, 4)
struct SEnumTypeElement {
  const char* name;
  int32_t value;
};
#pragma pack(pop)

// An element named "---" (the last, of several) separates the valid names, which a caller may offer
// as choices, from further ones that texts may use as well. Names are copied. Any thread may read a
// type; making and copying one may throw std::bad_alloc.
class QEL_API CEnumType {
 public:
  // Asked for a name that the type lacks: gives an element's position, or -1. May be null.
  using NameCallback = int (*)(const char* name);

  // The values from `first` to `last` - 1. One that gets a null name is named by its number.
  CEnumType(int first, int last, const char* (*value_to_name)(int), NameCallback callback);
  // Pairs of a name and a value, up to a null name. The first pair is never the separator.
  CEnumType(NameCallback callback, const char* name, int value, ...);
  CEnumType(const char* name, int value, ...);
  CEnumType(const SEnumTypeElement* elements, NameCallback callback);
  // With a null callback the copy keeps that of `other`.
  CEnumType(const CEnumType* other, NameCallback callback);

  // Copies are deep, and leave the owners out.
  CEnumType(const CEnumType& other);
  CEnumType& operator=(const CEnumType& other);
  ~CEnumType();

  // "All" counts the separator too.
  int GetNumOfAllEnums() const { return static_cast<int>(names_.size()); }
  int GetNumOfValidEnums() const { return valid_count_; }
  // In the order given, with the null name at the end.
  const SEnumTypeElement* GetElements() const { return elements_.data(); }

  // The settings that share the type; the last of them deletes it. Both changes give the new count.
  int GetNumOfOwners() const { return owners_; }
  int IncNumOfOwners() { return ++owners_; }
  int DecNumOfOwners() { return --owners_; }

  // The position of the element of exactly that name, else the callback's answer, else -1.
  int GetIndexOfName(const char* name) const;
  // The position of the greatest element, compared unsigned, whose bits all lie in `value`, or -1.
  // An element that is 0 is found for 0 only, and the separator never.
  int GetIndexOfGreatestSet(unsigned value) const;

 private:
  void Build(const std::vector<SEnumTypeElement>& elements, int first_separator);

  std::vector<std::string> names_;
  std::vector<SEnumTypeElement> elements_;
  std::vector<int> by_value_;
  std::vector<int> by_name_;
  int valid_count_ = 0;
  std::atomic<int> owners_ = 0;
  NameCallback callback_ = nullptr;
};

extern "C" {

// "FALSE" and "TRUE", with BoolNameToValue as the callback. It is never destroyed.
extern QEL_API CEnumType& et_BOOL;

// 0 for "false" and "no", 1 for "true" and "yes", in any case; else -1.
QEL_API int BoolNameToValue(const char* name);

}  // extern "C"
