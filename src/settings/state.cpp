/*
 * Holds the values of one setting and decides where each is read and written. slot_ names the
 * place: the default, global_ inside the setting, or a column of g_store with one value per
 * collection. Reads find it through OwnValue and Current, writes through Claim and then Put, and
 * Restart picks the place anew for new flags. Values change under a ValuesLock, but default_ and
 * global_ are also read without it, so Put and Restart depend on their order of steps.
 */
#include "settings/state.h"

#include <mutex>
#include <utility>

#include "settings/tree.h"

namespace qel::settings {
namespace {

// Guards the block pointers that are read without a ValuesLock. Nothing is called under it.
constinit std::mutex g_own_blocks;

Kind KindOf(STSTYPES type) {
  using enum STSTYPES;
  switch (type) {
    case INT:
    case ENUM:
    case BOOL:
      return Kind::kInt;
    case DOUBLE:
      return Kind::kDouble;
    case STRING:
      return Kind::kText;
    case USTRING:
      return Kind::kWideText;
    case ARRAY_INT:
    case ARRAY_ENUM:
    case ARRAY_BOOL:
    case SET:
      return Kind::kInts;
    case ARRAY_DOUBLE:
      return Kind::kDoubles;
    case REFERENCE:
      return Kind::kReference;
    default:
      return Kind::kUntyped;
  }
}

// An array is changed in place, so a copy that callers may hold on to must be its own.
Value Separate(Kind kind, const Value& value) {
  if (kind == Kind::kInts) return BlockValue(ElementsOf<int>(value).data(), value.word);
  if (kind == Kind::kDoubles) return BlockValue(ElementsOf<double>(value).data(), value.word);
  return value;
}

}  // namespace

State::State(STSTYPES type, unsigned flags, Value default_value, const EnumUse& names)
    : kind_(KindOf(type)),
      type_(type),
      flags_(flags),
      slot_(kUnwritten),
      default_(std::move(default_value)),
      names_(names) {
  const ValuesLock lock;
  Restart(flags);
}

State::State(const State& other, unsigned flags)
    : State(other.type_, flags, other.default_, other.names_) {
  const ValuesLock lock;
  last_pending_text_ = other.last_pending_text_;
  if (other.slot_ == kGlobal) {
    global_ = is_pending() ? other.global_ : Separate(kind_, other.global_);
  } else if (other.slot_ >= 0) {
    g_store->Allocate(slot_, {}, !Has(NOINHERIT));
    // Both settings share the blocks after this. ChangeElements copies a block whose count is not
    // 1 before it touches an element, so neither setting sees the other's changes.
    for (const int sid : g_store->Ids()) {
      *g_store->Find(sid, slot_) = *g_store->Find(sid, other.slot_);
    }
  }
}

State::~State() {
  const ValuesLock lock;
  g_store->Release(slot_, kUnwritten);
  if (anchor_ != nullptr) *anchor_ = nullptr;
  // Under the lock, because others decide by a block's count whether they may change it.
  default_ = {};
}

// A reader without the lock must never take a pending text for a typed value, so STAYINPENDING is
// set before the values change and cleared after.
void State::Restart(unsigned flags) {
  const bool global = (flags & GLOBAL) != 0;
  const bool pending = kind_ == Kind::kUntyped || (flags & STAYINPENDING) != 0;
  Value first = global && !pending ? Separate(kind_, default_) : Value();
  flags_ |= flags & STAYINPENDING;
  if (global) Put(global_, std::move(first));
  // Frees the old column, if there was one, and sets the new state in a single exchange. GLOBAL is
  // asked first, so a global untyped setting gets kGlobal and not kNoTextYet.
  g_store->Release(slot_, global ? kGlobal : kind_ == Kind::kUntyped ? kNoTextYet : kUnwritten);
  flags_ = flags;
}

void State::Forget() {
  const ValuesLock lock;
  if (slot_ >= 0) g_store->Release(slot_, kUnwritten);
}

void State::EndPending() {
  const ValuesLock lock;
  // The pending texts are dropped, not converted: a typed setting starts again from its default.
  // An untyped one stays pending, as its kind alone makes it so.
  Restart(flags_ & ~STAYINPENDING);
}

void State::Redeclare(const State& other) {
  const bool is_array = kind_ == Kind::kInts || kind_ == Kind::kDoubles;
  if (other.kind_ != kind_ || (is_array && other.default_.word != default_.word)) return;
  const ValuesLock lock;
  SetDefault(other.default_);
  Restart(other.flags_);
}

void State::SetNames(STSTYPES type, const EnumUse& names) {
  const ValuesLock lock;
  type_ = type;
  names_ = names;
}

void State::SetDefault(Value value) {
  const ValuesLock lock;
  Put(default_, std::move(value));
}

void State::Put(Value& target, Value value) {
  if (&target != &global_ && &target != &default_) {
    target = std::move(value);
    return;
  }
  const std::lock_guard lock(g_own_blocks);
  std::atomic_ref(target.word).store(value.word);
  // The old block ends up in the parameter, which outlives the lock guard, so it is let go only
  // after the mutex has been released.
  target.block.swap(value.block);
}

auto State::Inspect(auto look) const {
  if (const Value* own = OwnValue()) {
    const std::lock_guard lock(g_own_blocks);
    return look(*own);
  }
  const ValuesLock lock;
  // The slot may have changed since the first look, so Current asks again under the lock. Null
  // means that the thread's collection is not in use, which reads as an empty value.
  const Value* value = Current();
  return value != nullptr ? look(*value) : look(Value());
}

const void* State::ReadBlock() const {
  return Inspect([](const Value& value) { return value.block.get(); });
}

Value State::ReadValue() const {
  return Inspect([](const Value& value) { return value; });
}

Value* State::Stored() const {
  if (slot_ == kGlobal) return &global_;
  return slot_ >= 0 ? g_store->Find(CurrentSession(), slot_) : nullptr;
}

// Stored, for writing: a setting gets its slot when it is first written.
Value* State::Claim() {
  // A typed column starts with the default in every collection, so a first write in one changes
  // nothing for the others; a pending one starts empty. While the store is closed the slot stays
  // negative and the result is null.
  if (slot_ == kUnwritten || slot_ == kNoTextYet) {
    g_store->Allocate(slot_, is_pending() ? Value() : default_, !Has(NOINHERIT));
  }
  return Stored();
}

bool State::Equal(const Value& left, const Value& right) const {
  switch (kind_) {
    case Kind::kDouble:
      // By number, not by bits: 0.0 equals -0.0, and a NaN differs even from itself, so writing
      // NaN over NaN is reported as a change.
      return NumberOf<double>(left.word) == NumberOf<double>(right.word);
    case Kind::kText:
      return TextOf<char>(left) == TextOf<char>(right);
    case Kind::kWideText:
      return TextOf<char16_t>(left) == TextOf<char16_t>(right);
    case Kind::kInts:
      return std::ranges::equal(ElementsOf<int>(left), ElementsOf<int>(right));
    case Kind::kDoubles:
      return std::ranges::equal(ElementsOf<double>(left), ElementsOf<double>(right));
    default:
      return left.word == right.word && left.block == right.block;
  }
}

void State::Notify() const {
  if (callback != nullptr) Silently([this] { callback(owner); });
}

void State::Write(Value value) {
  const ValuesLock lock;
  if (is_pending()) return;
  // A link may not lead to another link, to a reference or to a path that does not exist. Such a
  // text is replaced by an empty one, and the write goes on.
  if (is_link() && !Tree::MayBeLinkedTo(node, TextOf(value))) value = TextValue("");
  Value* target = Claim();
  if (target == nullptr) return;
  const bool changed = callback != nullptr && !Equal(*target, value);
  Put(*target, std::move(value));
  // Before the callback, which may well read through the link.
  if (is_link() && node != nullptr) ResetBelowLink();
  if (changed) Notify();
}

// The references must look for their targets again, wherever the link's new value holds.
void State::ResetBelowLink() const {
  // A global link holds in all collections, so each is reset in turn. One kept in the store has
  // changed for the current collection only.
  for (const int sid : slot_ == kGlobal ? g_store->Ids() : std::vector{CurrentSession()}) {
    const CSIDSwitch in_collection(sid);
    node->SetChildSubtreesToDefault(/*also_cloned=*/false, /*also_global=*/true);
  }
}

bool State::IsDefault() const {
  const ValuesLock lock;
  if (kind_ == Kind::kUntyped) return slot_ == kUnwritten;
  if (OwnValue() == &default_) return true;
  switch (kind_) {
    case Kind::kInt:
      return Equal(NumberValue(ReadNumber<int>()), default_);
    case Kind::kDouble:
      return Equal(NumberValue(ReadNumber<double>()), default_);
    case Kind::kInts:
    case Kind::kDoubles:
      // A collection without a block counts as default. Testing that first also keeps a null
      // Current from being dereferenced.
      return ReadBlock() == nullptr || Equal(*Current(), default_);
    default:
      return Equal(ReadValue(), default_);
  }
}

void State::SetToDefault(bool force) {
  const ValuesLock lock;
  if (!MayReset(force || kind_ == Kind::kUntyped)) return;
  if (is_pending()) {
    if (Value* text = Stored()) Put(*text, {});
    if (slot_ == kGlobal) last_pending_text_ = {};
  } else if (kind_ == Kind::kInts) {
    WriteElements(ElementsOf<int>(default_).data());
  } else if (kind_ == Kind::kDoubles) {
    WriteElements(ElementsOf<double>(default_).data());
  } else {
    Write(default_);
  }
}

tagSTSIRC State::WritePendingText(const char* text) {
  Value value = TextValue(text);
  const ValuesLock lock;
  Value* target = Claim();
  if (target == nullptr) return g_store->is_open() ? STSIRC_NO_SESSION : STSIRC_NO_STORE;
  last_pending_text_ = value;
  Put(*target, std::move(value));
  return STSIRC_OK;
}

const Anchor& State::anchor() {
  if (anchor_ == nullptr) anchor_ = std::make_shared<CBaseSettingData*>(owner);
  return anchor_;
}

void State::Succeed(State& previous) {
  owner = previous.owner;
  node = previous.node;
  // References keep leading to the same object. The destructor of `previous` then finds no anchor,
  // and so does not null the one that has moved.
  anchor_ = std::move(previous.anchor_);
}

}  // namespace qel::settings
