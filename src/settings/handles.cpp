#include <qeldiag/settings/handles.h>

#include "settings/argument_lists.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace {

template <class Data>
constexpr Kind kKindOf = Kind::kInt;
template <>
constexpr Kind kKindOf<CDoubleSettingData> = Kind::kDouble;
template <>
constexpr Kind kKindOf<CStringSettingData> = Kind::kText;
template <>
constexpr Kind kKindOf<CUStringSettingData> = Kind::kWideText;
template <>
constexpr Kind kKindOf<CIntArraySettingData> = Kind::kInts;
template <>
constexpr Kind kKindOf<CDoubleArraySettingData> = Kind::kDoubles;

// Handles keep the node and not its setting, which a later declaration replaces if it is pending.
// `made` is on the heap; if its flags ask for a reference, one stands in for it.
CStsTreeNode* Declare(const char* name, CBaseSettingData* made) {
  std::unique_ptr<CBaseSettingData> setting(made);
  const unsigned flags = made->GetFlags();
  if ((flags & ASREFERENCE) != 0) setting = std::make_unique<CRefSettingData>(flags);

  const TreeLock lock;
  CStsTreeNode* node = Tree::Offer(Tree::Root(), PathOf(name), std::move(setting));
  if ((flags & ASREFERENCE) != 0 && node != nullptr) Resolve(node->GetSetting());
  return node;
}

CBaseSettingData* DeclareSetting(const char* name, CBaseSettingData* made) {
  const TreeLock lock;
  const CStsTreeNode* node = Declare(name, made);
  return node != nullptr ? node->GetSetting() : nullptr;
}

CBaseSettingData* MakeInts(unsigned flags, int count, const int* defs, const CEnumType* type,
                           bool is_set, bool copy_type) {
  return type != nullptr ? CreateIntArraySettingData(flags, count, defs, is_set, type, copy_type)
                         : CreateIntArraySettingData(flags, count, defs);
}

[[gnu::noinline]] CBaseSettingData* ResolveTo(Kind kind, const CBaseSettingData* setting) {
  const ValuesLock lock;
  CBaseSettingData* target = Resolve(setting);
  return target != nullptr && State::Of(*target).kind() == kind ? target : nullptr;
}

template <class Data>
inline Data* TargetOf(const CStsTreeNode* node) {
  CBaseSettingData* setting = node != nullptr ? node->GetSetting() : nullptr;
  if (setting != nullptr && State::Of(*setting).kind() != kKindOf<Data>) [[unlikely]] {
    setting = ResolveTo(kKindOf<Data>, setting);
  }
  return static_cast<Data*>(setting);
}

template <class T>
T NumberOr(T none, const CNumberSettingData<T>* target) {
  return target != nullptr ? State::Of(*target).template ReadNumber<T>() : none;
}

auto BlockOf(const auto& handle) {
  const auto* target = handle.operator->();
  return target != nullptr ? target->GetValue() : nullptr;
}

bool IsEmpty(const auto& handle) {
  const ValuesLock lock;
  const auto* text = BlockOf(handle);
  return text == nullptr || *text == 0;
}

template <class Handle>
Handle& Assign(Handle& handle, auto value) {
  const ValuesLock lock;
  if (auto* target = handle.operator->()) target->SetValue(value);
  return handle;
}

}  // namespace

template <class Data>
Data* CSettingHandle<Data>::operator->() const {
  return TargetOf<Data>(node_);
}

template class CSettingHandle<CIntSettingData>;
template class CSettingHandle<CDoubleSettingData>;
template class CSettingHandle<CStringSettingData>;
template class CSettingHandle<CUStringSettingData>;
template class CSettingHandle<CIntArraySettingData>;
template class CSettingHandle<CDoubleArraySettingData>;

CIntSetting::CIntSetting(const char* name, unsigned flags, int def) {
  node_ = Declare(name, CreateIntSettingData(flags, def));
}

CIntSetting::operator int() const { return NumberOr(-1, TargetOf<CIntSettingData>(node_)); }

CIntSetting& CIntSetting::operator=(int value) { return Assign(*this, value); }

CIntSetting& CIntSetting::operator+=(int amount) {
  const ValuesLock lock;
  return *this = static_cast<int>(int64_t{*this} + amount);
}

CIntSetting& CIntSetting::operator-=(int amount) {
  const ValuesLock lock;
  return *this = static_cast<int>(int64_t{*this} - amount);
}

CBoolSetting::CBoolSetting(const char* name, unsigned flags, bool def) {
  node_ = Declare(name, CreateIntSettingData(flags, &et_BOOL, /*copy=*/false, def));
}

CBoolSetting::operator bool() const { return NumberOr(0, TargetOf<CIntSettingData>(node_)) != 0; }

CBoolSetting& CBoolSetting::operator=(bool value) { return Assign(*this, value); }

CDoubleSetting::CDoubleSetting(const char* name, unsigned flags, double def) {
  node_ = Declare(name, CreateDoubleSettingData(flags, def));
}

CDoubleSetting::operator double() const {
  return NumberOr(0.0, TargetOf<CDoubleSettingData>(node_));
}

CDoubleSetting& CDoubleSetting::operator=(double value) { return Assign(*this, value); }

CDoubleSetting& CDoubleSetting::operator+=(double amount) {
  const ValuesLock lock;
  return *this = *this + amount;
}

CDoubleSetting& CDoubleSetting::operator-=(double amount) { return *this += -amount; }

CStringSetting::CStringSetting(const char* name, unsigned flags, const char* def) {
  node_ = Declare(name, CreateStringSettingData(flags, def, nullptr));
}

CStringSetting::operator const char*() const { return BlockOf(*this); }

bool CStringSetting::is_empty() const { return IsEmpty(*this); }

CStringSetting& CStringSetting::operator=(const char* text) { return Assign(*this, text); }

CUStringSetting::CUStringSetting(const char* name, unsigned flags, const char16_t* def) {
  node_ = Declare(name, CreateUStringSettingData(flags, def));
}

CUStringSetting::operator const char16_t*() const { return BlockOf(*this); }

bool CUStringSetting::is_empty() const { return IsEmpty(*this); }

CUStringSetting& CUStringSetting::operator=(const char16_t* text) { return Assign(*this, text); }

CIntArraySetting::CIntArraySetting(const char* name, unsigned flags, int count, int end,
                                   const CEnumType* type, bool is_set, bool copy_type, int first,
                                   ...) {
  va_list more;
  va_start(more, first);
  const std::vector<int> defs = ReadElements<int>(count, first, end, more);
  va_end(more);
  node_ = Declare(name, MakeInts(flags, count, defs.data(), type, is_set, copy_type));
}

CIntArraySetting::CIntArraySetting(const char* name, unsigned flags, int count, const int* defs,
                                   const CEnumType* type, bool is_set, bool copy_type) {
  node_ = Declare(name, MakeInts(flags, count, defs, type, is_set, copy_type));
}

CIntArraySetting::CIntArraySetting(int def, const char* name, unsigned flags, int count,
                                   const CEnumType* type, bool is_set, bool copy_type)
    : CIntArraySetting(name, flags, count, std::vector<int>(std::max(count, 0), def).data(), type,
                       is_set, copy_type) {}

CIntArraySetting::operator const int*() const { return BlockOf(*this); }

CIntArraySetting& CIntArraySetting::operator=(const int* values) { return Assign(*this, values); }

CDoubleArraySetting::CDoubleArraySetting(const char* name, unsigned flags, int count, double end,
                                         double first, ...) {
  va_list more;
  va_start(more, first);
  const std::vector<double> defs = ReadElements<double>(count, first, end, more);
  va_end(more);
  node_ = Declare(name, CreateDoubleArraySettingData(flags, count, defs.data()));
}

CDoubleArraySetting::CDoubleArraySetting(const char* name, unsigned flags, int count,
                                         const double* defs) {
  node_ = Declare(name, CreateDoubleArraySettingData(flags, count, defs));
}

CDoubleArraySetting::CDoubleArraySetting(double def, const char* name, unsigned flags, int count)
    : CDoubleArraySetting(name, flags, count, std::vector<double>(std::max(count, 0), def).data()) {
}

CDoubleArraySetting::operator const double*() const { return BlockOf(*this); }

CDoubleArraySetting& CDoubleArraySetting::operator=(const double* values) {
  return Assign(*this, values);
}

CBaseSettingData* CreateEnumSetting(const char* name, unsigned flags, const CEnumType* type,
                                    bool copy_type, int def) {
  return DeclareSetting(name, CreateIntSettingData(flags, type, copy_type, def));
}

CBaseSettingData* CreateEnumSetting(const char* name, unsigned flags,
                                    const SEnumTypeElement* elements, int def) {
  return DeclareSetting(name, CreateIntSettingData(flags, elements, def));
}

void EnumSetVal(CIntSettingData* setting, int value) {
  if (setting != nullptr) setting->SetValue(value);
}

int EnumGetVal(CIntSettingData* setting) { return setting != nullptr ? setting->GetValue() : -1; }
