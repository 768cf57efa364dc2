/*
 * Gives settings of each value type their constructors, typed reads and writes, defaults and
 * factory functions. The setting classes hold no value themselves: each method goes through
 * State::Of, and the templates turn a shared Value into numbers, texts or array elements.
 * Constructors build a State with MakeState, and those that take names or a variadic list then
 * alter it in their body. Changes of a default through ChangeDefaultValue pass WhilePending, which
 * refuses them once STAYINPENDING is gone, whereas the AtMyOwnRisk forms skip that test.
 */
#include <qeldiag/settings/tree.h>
#include <qeldiag/settings/values.h>

#include "platform/heap.h"
#include "settings/argument_lists.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace {

std::unique_ptr<State> MakeState(STSTYPES type, unsigned flags, Value def,
                                 const EnumUse& names = {}) {
  // CLONEDBIT never comes in through these flags; it is added later, as Install does when a
  // clone's pending value is replaced. SLINK survives only on a STRING, since a link keeps its
  // target's path as its text.
  const unsigned dropped = type == STSTYPES::STRING ? CLONEDBIT : CLONEDBIT | SLINK;
  return std::make_unique<State>(type, flags & ~dropped, std::move(def), names);
}

// Enumeration types

bool IsBool(const CEnumType* type) { return type == nullptr || type == &et_BOOL; }

// Null and et_BOOL both mean the shared et_BOOL, which is borrowed even if `copy` is set. Without
// `copy`, any other type is used through the caller's pointer, so it has to outlive the setting.
EnumUse NamesOf(const CEnumType* type, bool copy) {
  if (IsBool(type)) return EnumUse::Borrowing(&et_BOOL);
  return copy ? EnumUse::Owning(new CEnumType(*type)) : EnumUse::Borrowing(type);
}

EnumUse NamesOf(const SEnumTypeElement* elements) {
  return EnumUse::Owning(new CEnumType(elements, nullptr));
}

// Without a type both outputs keep what they held, so a caller should initialise them. Either
// output may be null if it is not wanted.
void GiveElements(const CEnumType* type, const SEnumTypeElement** elements, int* count) {
  if (type == nullptr) return;
  if (elements != nullptr) *elements = type->GetElements();
  if (count != nullptr) *count = type->GetNumOfValidEnums();
}

// A set wins over a truth type. Its elements are presence flags indexed by member, not values:
// 0,1,0,1 is the set of members 1 and 3.
STSTYPES ArrayType(bool is_set, bool is_bool = false) {
  return is_set ? STSTYPES::SET : is_bool ? STSTYPES::ARRAY_BOOL : STSTYPES::ARRAY_ENUM;
}

// Defaults

template <class T>
Value Adopted(T* defs, int size) {
  // The block is freed on return, also if the copying throws, so it must come from the platform's
  // heap. Null `defs` with size 3 gives three zeros, and a negative size gives an empty array.
  const qel::platform::HeapPtr<T> owner(defs);
  return BlockValue(defs, std::max(size, 0));
}

template <class T>
Value Listed(const std::vector<T>& elements) {
  return BlockValue(elements.data(), elements.size());
}

// For a constructor that takes its block over.
template <class T>
T* HeapCopy(const T* elements, int size) {
  // Null is a valid result: Adopted turns it into zeros, as many as the size asks for.
  if (elements == nullptr || size <= 0) return nullptr;
  T* copy = static_cast<T*>(qel::platform::Allocate(size * sizeof(T)));
  if (copy == nullptr) throw std::bad_alloc();
  // copy_n returns the end of the copy, so going back by `size` gives its start.
  return std::copy_n(elements, size, copy) - size;
}

// A link whose target is not in the tree at this moment gets an empty path. MakeChild therefore
// has to insert a node before it calls AddCompatibilityLink for it.
const char* ExistingPath(const char* path, CStsTreeNode* root) {
  bool found = false;
  (root != nullptr ? *root : Tree::Root()).SearchChildNode(path, &found);
  return found ? path : "";
}

bool WhilePending(const CBaseSettingData& setting, auto change) {
  // One lock spans the test and the change, so that the setting cannot leave the pending state in
  // between. Some changes take a ValuesLock again inside, so it must allow nesting in one thread.
  const ValuesLock lock;
  const bool pending = setting.IsSetFlg(STAYINPENDING);
  if (pending) change();
  return pending;
}

template <class T>
T ElementAt(const Value& array, int index, T outside) {
  // The cast turns a negative index into a huge one, so one comparison covers both ends. A value
  // without a block has length 0, and every index is outside.
  return static_cast<size_t>(index) < array.word ? ElementsOf<T>(array)[index] : outside;
}

// What GetValAt gives for an index outside the array: -1 for int, but 4294967295.0 for double, as
// the constant is converted and its bits are not reused.
template <class T>
constexpr T kNoElement = static_cast<T>(0xFFFFFFFF);
template <class T>
constexpr T kNoDefault = kNoElement<T>;
// Int arrays answer differently for a missing default, with -268435457; double arrays use the same
// number for both cases.
template <>
constexpr int kNoDefault<int> = static_cast<int>(0xEFFFFFFF);

}  // namespace

// Numbers

template <class T>
T CNumberSettingData<T>::GetValue() const {
  return State::Of(*this).template ReadNumber<T>();
}

template <class T>
void CNumberSettingData<T>::SetValue(T value) {
  Silently([&] { State::Of(*this).Write(NumberValue(value)); });
}

template <class T>
T CNumberSettingData<T>::GetDefault() const {
  // The word holds bits, not a converted number. An int -1 is stored as 0xFFFFFFFF with zeros
  // above it, and the narrowing cast gives -1 again; a double is recovered bit for bit.
  return NumberOf<T>(State::Of(*this).default_value().word);
}

template <class T>
bool CNumberSettingData<T>::ChangeDefaultValue(T value) {
  return WhilePending(*this, [&] { ChangeDefaultValueAtMyOwnRisk(value); });
}

template <class T>
T CNumberSettingData<T>::ChangeDefaultValueAtMyOwnRisk(T value) {
  // Held from reading the old default to storing the new one, so that the result is the default
  // that was replaced.
  const ValuesLock lock;
  const T previous = GetDefault();
  State::Of(*this).SetDefault(NumberValue(value));
  return previous;
}

// The member templates are defined only here, so these instantiations provide the code for the two
// number types.
template class CNumberSettingData<int>;
template class CNumberSettingData<double>;

CIntSettingData::CIntSettingData(unsigned flags, int def)
    : CNumberSettingData(MakeState(STSTYPES::INT, flags, NumberValue(def))) {}

// A null type makes this a BOOL, not a plain INT. ChangeEnumType differs: there null takes the
// names away and leaves an INT.
CIntSettingData::CIntSettingData(unsigned flags, const CEnumType* type, bool copy, int def)
    : CNumberSettingData(MakeState(IsBool(type) ? STSTYPES::BOOL : STSTYPES::ENUM, flags,
                                   NumberValue(def), NamesOf(type, copy))) {}

CIntSettingData::CIntSettingData(unsigned flags, const SEnumTypeElement* elements, int def)
    : CNumberSettingData(MakeState(STSTYPES::ENUM, flags, NumberValue(def), NamesOf(elements))) {}

CIntSettingData::CIntSettingData(unsigned flags, int def, const char* name, int value, ...)
    : CIntSettingData(flags, def) {
  // The list can only be read in the body, so the setting starts as an INT and becomes an ENUM
  // once the names are known. va_start needs the last named parameter, `value`.
  va_list more;
  va_start(more, value);
  State::Of(*this).SetNames(STSTYPES::ENUM, NamesOf(ReadPairs(name, value, more).data()));
  va_end(more);
}

CIntSettingData::CIntSettingData(CIntSettingData* other, bool cloned)
    : CNumberSettingData(other, cloned) {}

const CEnumType* CIntSettingData::GetEnumTypePtr() const { return State::Of(*this).names(); }

void CIntSettingData::GetEnumElements(const SEnumTypeElement** elements, int* count) const {
  GiveElements(GetEnumTypePtr(), elements, count);
}

bool CIntSettingData::ChangeEnumType(const CEnumType* type) {
  return WhilePending(*this, [&] {
    State& state = State::Of(*this);
    if (type == nullptr) return state.SetNames(STSTYPES::INT, {});
    // Always copies, unlike the constructor, which leaves that choice to its caller; only et_BOOL
    // is still borrowed.
    state.SetNames(IsBool(type) ? STSTYPES::BOOL : STSTYPES::ENUM, NamesOf(type, /*copy=*/true));
  });
}

bool CIntSettingData::ChangeEnumType(const SEnumTypeElement* elements) {
  // The cast picks the overload for CEnumType; a bare nullptr would fit both overloads equally
  // well.
  if (elements == nullptr) return ChangeEnumType(static_cast<const CEnumType*>(nullptr));
  return WhilePending(*this, [&] { State::Of(*this).SetNames(STSTYPES::ENUM, NamesOf(elements)); });
}

CDoubleSettingData::CDoubleSettingData(unsigned flags, double def)
    : CNumberSettingData(MakeState(STSTYPES::DOUBLE, flags, NumberValue(def))) {}

CDoubleSettingData::CDoubleSettingData(CDoubleSettingData* other, bool cloned)
    : CNumberSettingData(other, cloned) {}

// Strings

template <class T>
const T* CTextSettingData<T>::GetValue() const {
  return static_cast<const T*>(State::Of(*this).ReadBlock());
}

template <class T>
void CTextSettingData<T>::SetValue(const T* text) {
  // A write to a pending setting is dropped without notice. Otherwise null asks for a reset,
  // without force.
  if (State::Of(*this).is_pending()) return;
  if (text == nullptr) return SetToDefault(/*force=*/false);
  Silently([&] {
    const ValuesLock lock;
    // A caller that writes back what it has read may go on using its pointer.
    State& state = State::Of(*this);
    // Compares addresses, not characters. For the setting's own pointer the Value is copied and
    // goes on sharing its block; any other text, even an equal one, gets a new block.
    state.Write(text == GetValue() ? state.ReadValue() : TextValue(text));
  });
}

template <class T>
const T* CTextSettingData<T>::GetDefault() const {
  // A default given as null was stored as a block with just the closing zero, so it reads as an
  // empty text and not as a null pointer.
  return TextOf<T>(State::Of(*this).default_value()).data();
}

template <class T>
bool CTextSettingData<T>::ChangeDefaultValue(const T* text) {
  return WhilePending(*this, [&] { ChangeDefaultValueAtMyOwnRisk(text); });
}

template <class T>
void CTextSettingData<T>::ChangeDefaultValueAtMyOwnRisk(const T* text) {
  State::Of(*this).SetDefault(TextValue(text));
}

template class CTextSettingData<char>;
template class CTextSettingData<char16_t>;

// With SLINK, `def` is the path of the target and is looked up under `root`, or under Tree::Root()
// if that is null. Without it, `def` is plain text and `root` is not used.
CStringSettingData::CStringSettingData(unsigned flags, const char* def, CStsTreeNode* root)
    : CTextSettingData(MakeState(STSTYPES::STRING, flags,
                                 TextValue((flags & SLINK) != 0 ? ExistingPath(def, root) : def))) {
}

CStringSettingData::CStringSettingData(CStringSettingData* other, bool cloned)
    : CTextSettingData(other, cloned) {}

CUStringSettingData::CUStringSettingData(unsigned flags, const char16_t* def)
    : CTextSettingData(MakeState(STSTYPES::USTRING, flags, TextValue(def))) {}

CUStringSettingData::CUStringSettingData(CUStringSettingData* other, bool cloned)
    : CTextSettingData(other, cloned) {}

// Arrays

template <class T>
int CArraySettingData<T>::GetSize() const {
  // The default fixes the length of the array. ParsePieces sizes its elements by the same number,
  // so a default of another length would change what is read and written everywhere.
  return static_cast<int>(State::Of(*this).default_value().word);
}

template <class T>
const T* CArraySettingData<T>::GetValue() const {
  return static_cast<const T*>(State::Of(*this).ReadBlock());
}

template <class T>
void CArraySettingData<T>::SetValue(const T* values) {
  if (State::Of(*this).is_pending()) return;
  if (values == nullptr) return SetToDefault(/*force=*/false);
  // No length comes with the pointer, so it must lead to at least GetSize() elements.
  Silently([&] { State::Of(*this).WriteElements(values); });
}

template <class T>
T CArraySettingData<T>::GetValAt(int index) const {
  // Covers the reading of the element too, not just the fetching of the value.
  const ValuesLock lock;
  return ElementAt(State::Of(*this).ReadValue(), index, kNoElement<T>);
}

template <class T>
void CArraySettingData<T>::SetValAt(int index, T value) {
  // An index outside the array is ignored without notice.
  if (index < 0 || index >= GetSize()) return;
  const ValuesLock lock;
  // Collections go on sharing a block that does not change.
  if (const T* current = GetValue(); current != nullptr && current[index] == value) return;
  Silently([&] {
    // The callback reports whether the element changed. exchange stores the new value and returns
    // the old one: 3 replaced by 5 gives true, 0 by 0 gives false. The early return above misses
    // the latter while GetValue gives null.
    State::Of(*this).template ChangeElements<T>(
        [&](std::span<T> elements) { return std::exchange(elements[index], value) != value; });
  });
}

template <class T>
T* CArraySettingData<T>::GetWritableArray() {
  T* own = nullptr;
  Silently([&] {
    State::Of(*this).template ChangeElements<T>([&](std::span<T> elements) {
      own = elements.data();
      // Nothing has been written yet, so no change is reported. What the caller later stores
      // through the pointer does not pass through this callback.
      return false;
    });
  });
  return own;
}

template <class T>
const T* CArraySettingData<T>::GetDefault() const {
  return ElementsOf<T>(State::Of(*this).default_value()).data();
}

template <class T>
T CArraySettingData<T>::GetDefaultAt(int index) const {
  return ElementAt(State::Of(*this).default_value(), index, kNoDefault<T>);
}

template <class T>
void CArraySettingData<T>::SetToDefaultAt(int index, bool force) {
  // For an index outside the array GetDefaultAt gives its marker number, but SetValAt checks the
  // same bounds and drops it, so the marker is never stored.
  if (State::Of(*this).MayReset(force)) SetValAt(index, GetDefaultAt(index));
}

template <class T>
bool CArraySettingData<T>::ChangeDefaultValue(const T* values) {
  return WhilePending(*this, [&] { ChangeDefaultValueAtMyOwnRisk(values); });
}

template <class T>
void CArraySettingData<T>::ChangeDefaultValueAtMyOwnRisk(const T* values) {
  // Keeps the length, since GetSize() is read from the old default before it is replaced. Null
  // gives that many zeros.
  State::Of(*this).SetDefault(BlockValue(values, GetSize()));
}

template class CArraySettingData<int>;
template class CArraySettingData<double>;

CIntArraySettingData::CIntArraySettingData(unsigned flags, int size, int* defs)
    : CArraySettingData(MakeState(STSTYPES::ARRAY_INT, flags, Adopted(defs, size))) {}

// The delegated constructor first sets up an array of `size` zeros; the listed elements replace
// that default once the body can read them.
CIntArraySettingData::CIntArraySettingData(unsigned flags, int size, int end, int first, ...)
    : CIntArraySettingData(flags, size, nullptr) {
  va_list more;
  va_start(more, first);
  State& state = State::Of(*this);
  // A temporary State of the same type and flags carries the listed default over.
  state.Redeclare(*MakeState(GetType(), flags, Listed(ReadElements<int>(size, first, end, more))));
  va_end(more);
}

CIntArraySettingData::CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set,
                                           const CEnumType* type, bool copy)
    : CIntArraySettingData(flags, size, defs) {
  // Starts as ARRAY_INT and gets its final type here. A null type gives ARRAY_BOOL, or with
  // `is_set` a SET whose members are named by et_BOOL.
  State::Of(*this).SetNames(ArrayType(is_set, IsBool(type)), NamesOf(type, copy));
}

CIntArraySettingData::CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set,
                                           const SEnumTypeElement* elements)
    : CIntArraySettingData(flags, size, defs) {
  // Names from a table never make an ARRAY_BOOL, even if they spell truth values.
  State::Of(*this).SetNames(ArrayType(is_set), NamesOf(elements));
}

CIntArraySettingData::CIntArraySettingData(unsigned flags, int size, int* defs, bool is_set,
                                           const char* name, int value, ...)
    : CIntArraySettingData(flags, size, defs) {
  va_list more;
  va_start(more, value);
  State::Of(*this).SetNames(ArrayType(is_set), NamesOf(ReadPairs(name, value, more).data()));
  va_end(more);
}

CIntArraySettingData::CIntArraySettingData(CIntArraySettingData* other, bool cloned)
    : CArraySettingData(other, cloned) {}

const CEnumType* CIntArraySettingData::GetEnumTypePtr() const { return State::Of(*this).names(); }

void CIntArraySettingData::GetEnumElements(const SEnumTypeElement** elements, int* count) const {
  GiveElements(GetEnumTypePtr(), elements, count);
}

CDoubleArraySettingData::CDoubleArraySettingData(unsigned flags, int size, double* defs)
    : CArraySettingData(MakeState(STSTYPES::ARRAY_DOUBLE, flags, Adopted(defs, size))) {}

// Here all elements are variadic, so `{}` stands where the int form passes its first one. They
// must be written as doubles, 1.0 and not 1, because variadic arguments are not converted to the
// type that is read.
CDoubleArraySettingData::CDoubleArraySettingData(unsigned flags, int size, double end, ...)
    : CDoubleArraySettingData(flags, size, nullptr) {
  va_list more;
  va_start(more, end);
  State& state = State::Of(*this);
  state.Redeclare(*MakeState(GetType(), flags, Listed(ReadElements<double>(size, {}, end, more))));
  va_end(more);
}

CDoubleArraySettingData::CDoubleArraySettingData(CDoubleArraySettingData* other, bool cloned)
    : CArraySettingData(other, cloned) {}

// Factories

CIntSettingData* CreateIntSettingData(unsigned flags, int def) {
  // The caller owns the result until a tree takes it: Tree::Add leaves a setting that it does not
  // take with its caller, while Tree::Offer destroys it.
  return new CIntSettingData(flags, def);
}

CIntSettingData* CreateIntSettingData(unsigned flags, const CEnumType* type, bool copy, int def) {
  return new CIntSettingData(flags, type, copy, def);
}

CIntSettingData* CreateIntSettingData(unsigned flags, const SEnumTypeElement* elements, int def) {
  return new CIntSettingData(flags, elements, def);
}

CDoubleSettingData* CreateDoubleSettingData(unsigned flags, double def) {
  return new CDoubleSettingData(flags, def);
}

CStringSettingData* CreateStringSettingData(unsigned flags, const char* def, CStsTreeNode* root) {
  return new CStringSettingData(flags, def, root);
}

CUStringSettingData* CreateUStringSettingData(unsigned flags, const char16_t* def) {
  return new CUStringSettingData(flags, def);
}

CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs) {
  // The constructor frees the block that it is given, so it gets a copy and `defs` stays the
  // caller's. The same holds for the other array factories.
  return new CIntArraySettingData(flags, size, HeapCopy(defs, size));
}

CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs,
                                                bool is_set, const CEnumType* type, bool copy) {
  return new CIntArraySettingData(flags, size, HeapCopy(defs, size), is_set, type, copy);
}

CIntArraySettingData* CreateIntArraySettingData(unsigned flags, int size, const int* defs,
                                                bool is_set, const SEnumTypeElement* elements) {
  return new CIntArraySettingData(flags, size, HeapCopy(defs, size), is_set, elements);
}

CDoubleArraySettingData* CreateDoubleArraySettingData(unsigned flags, int size,
                                                      const double* defs) {
  return new CDoubleArraySettingData(flags, size, HeapCopy(defs, size));
}
