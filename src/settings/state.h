// The inside of a setting. Every exported class is a typed front of this one.
#pragma once

#include <qeldiag/settings/values.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/memory/out_of_memory.h"
#include "settings/enum_use.h"
#include "settings/store.h"

namespace qel::settings {

// For what has no way to report a failure.
void Silently(auto work) noexcept {
  try {
    work();
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
  } catch (...) {
  }
}

// Which exported class a setting is of, and so what its values hold.
enum class Kind { kUntyped, kInt, kDouble, kText, kWideText, kInts, kDoubles, kReference };

// Outlives a setting, and is null from then on. It is what a reference holds.
using Anchor = std::shared_ptr<CBaseSettingData*>;

// A setting's values are pending texts while it is pending, and of its type otherwise. Members need
// a ValuesLock where they say so.
class State {
 public:
  static State& Of(const CBaseSettingData& setting) { return *setting.state_; }

  State(STSTYPES type, unsigned flags, Value default_value, const EnumUse& names = {});
  // With the values, but without the node and the callback.
  State(const State& other, unsigned flags);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  Kind kind() const { return kind_; }
  STSTYPES type() const { return type_; }
  unsigned flags() const { return flags_; }
  bool Has(STSFLAGS flag) const { return (flags_ & flag) == flag; }
  void AddFlags(unsigned flags) { flags_ |= flags; }
  bool is_pending() const { return kind_ == Kind::kUntyped || Has(STAYINPENDING); }
  bool is_link() const { return kind_ == Kind::kText && Has(SLINK); }
  int slot() const { return slot_; }

  const CEnumType* names() const { return names_.get(); }
  void SetNames(STSTYPES type, const EnumUse& names);

  const Value& default_value() const { return default_; }
  void SetDefault(Value value);

  // Reading the typed value. That of a GLOBAL or an unwritten setting needs no ValuesLock, so the
  // error recorder may ask for it under whatever locks its caller holds.
  template <class T>
  T ReadNumber() const {
    if (Value* own = OwnValue()) return NumberOf<T>(std::atomic_ref(own->word).load());
    const ValuesLock lock;
    const Value* value = Current();
    return value != nullptr ? NumberOf<T>(value->word) : -1;
  }
  const void* ReadBlock() const;
  // A copy, which keeps its block alive.
  Value ReadValue() const;

  // Stores a typed value that is no array, and tells the callback of a change.
  void Write(Value value);
  // Calls `change` with this collection's own elements, if it can have any. The callback is told
  // when that gives true.
  template <class T>
  void ChangeElements(auto change) {
    const ValuesLock lock;
    Value* value = is_pending() ? nullptr : Claim();
    if (value == nullptr) return;
    if (value->block.use_count() != 1) {
      const Value& source = value->block != nullptr ? *value : default_;
      Put(*value, BlockValue(ElementsOf<T>(source).data(), source.word));
    }
    if (change(ElementsOf<T>(*value))) Notify();
  }
  template <class T>
  void WriteElements(const T* values) {
    ChangeElements<T>([values](std::span<T> elements) {
      const bool changed = std::memcmp(elements.data(), values, elements.size_bytes()) != 0;
      std::memmove(elements.data(), values, elements.size_bytes());
      return changed;
    });
  }

  bool IsDefault() const;
  // Whether SetToDefault has anything to do.
  bool MayReset(bool force) const { return slot_ != kUnwritten && (force || !Has(CLONEDBIT)); }
  void SetToDefault(bool force);

  // What is stored for the thread's collection, or null. Needs the lock.
  Value* Stored() const;

  tagSTSIRC WritePendingText(const char* text);
  // The last that any collection was given. Needs the lock.
  const Value& last_pending_text() const { return last_pending_text_; }

  // Each of these forgets the values of all collections.
  void Forget();
  void EndPending();
  void Redeclare(const State& other);

  // Needs the lock.
  const Anchor& anchor();
  // Takes over what belongs to the object rather than to its content.
  void Succeed(State& previous);

  CBaseSettingData* owner = nullptr;
  CStsTreeNode* node = nullptr;
  CBaseSettingData::ChangeCallback callback = nullptr;  // Needs the lock.

 private:
  // The typed value if it is not in the store.
  Value* OwnValue() const {
    const int slot = slot_;
    if (slot == kUnwritten || Has(STAYINPENDING)) return &default_;
    return slot == kGlobal ? &global_ : nullptr;
  }
  const Value* Current() const {
    const Value* own = OwnValue();
    return own != nullptr ? own : g_store->Find(CurrentSession(), slot_);
  }
  auto Inspect(auto look) const;

  Value* Claim();
  void Put(Value& target, Value value);
  void Restart(unsigned flags);
  bool Equal(const Value& left, const Value& right) const;
  void Notify() const;
  void ResetBelowLink() const;

  const Kind kind_;
  std::atomic<STSTYPES> type_;
  std::atomic<unsigned> flags_;
  Slot slot_;
  mutable Value default_;
  mutable Value global_;
  Value last_pending_text_;
  EnumUse names_;
  Anchor anchor_;
};

// The setting itself, or the one at the end of its references; null if they lead nowhere. Needs the
// lock, as long as the result is used.
CBaseSettingData* Resolve(const CBaseSettingData* setting);

// A pending value with flags.
std::unique_ptr<CBaseSettingData> MakePendingSetting(unsigned flags);

}  // namespace qel::settings
