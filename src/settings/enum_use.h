#pragma once

#include <qeldiag/settings/enum_type.h>

#include <utility>

namespace qel::settings {

// A setting's hold on its enumeration type, if it has one. Of an owned type it is one owner.
class EnumUse {
 public:
  EnumUse() = default;
  static EnumUse Borrowing(const CEnumType* type) { return {type, nullptr}; }
  static EnumUse Owning(CEnumType* type) { return {type, type}; }

  EnumUse(const EnumUse& other) : EnumUse(other.type_, other.owned_) {}
  EnumUse& operator=(EnumUse other) {
    std::swap(type_, other.type_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  ~EnumUse() {
    if (owned_ != nullptr && owned_->DecNumOfOwners() == 0) delete owned_;
  }

  const CEnumType* get() const { return type_; }

 private:
  EnumUse(const CEnumType* type, CEnumType* owned) : type_(type), owned_(owned) {
    if (owned_ != nullptr) owned_->IncNumOfOwners();
  }

  const CEnumType* type_ = nullptr;
  CEnumType* owned_ = nullptr;
};

}  // namespace qel::settings
