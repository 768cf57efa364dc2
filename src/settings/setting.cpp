/*
 * Implements the part that all settings share: a State with type, flags, value and node, and the
 * conversion of values to and from text. GetValueAsString and SetValueAsString add encryption for
 * secrets around the WithoutEncrypt pair, which does the actual reading and writing. While a
 * setting is pending its text is kept as it came; otherwise it is formatted and parsed by type.
 * ValuesLock guards the state and is taken again in nested calls, so it has to allow that.
 */
#include <qeldiag/settings/setting.h>
#include <qeldiag/settings/tree.h>

#include "settings/secrets.h"
#include "settings/state.h"
#include "settings/text_buffer.h"
#include "settings/value_text.h"

using namespace qel::settings;

namespace {

// A size that was asked for once serves for the later values of a number too.
size_t UsualTextSize(STSTYPES type) {
  constexpr size_t kIntSize = 12;
  constexpr size_t kDoubleSize = 22;
  return type == STSTYPES::INT ? kIntSize : type == STSTYPES::DOUBLE ? kDoubleSize : 0;
}

// A clone is marked CLONEDBIT | USER. A plain copy loses only CLONEDBIT, so a USER flag that came
// from cloning stays.
unsigned FlagsOfCopy(unsigned flags, bool cloned) {
  return cloned ? flags | CLONEDBIT | USER : flags & ~CLONEDBIT;
}

// STSIRC_FAILED is set beforehand and remains the result if `work` throws.
tagSTSIRC OrFailed(auto work) {
  tagSTSIRC result = STSIRC_FAILED;
  Silently([&] { result = work(); });
  return result;
}

}  // namespace

CBaseSettingData::CBaseSettingData(std::unique_ptr<State> state) : state_(std::move(state)) {
  // Resolve returns this pointer, so it must name the object that holds the state.
  state_->owner = this;
}

CBaseSettingData::CBaseSettingData()
    : CBaseSettingData(std::make_unique<State>(STSTYPES::UNDEFINED, 0, Value())) {}

CBaseSettingData::CBaseSettingData(CBaseSettingData* other, bool cloned)
    : CBaseSettingData(
          std::make_unique<State>(*other->state_, FlagsOfCopy(other->GetFlags(), cloned))) {}

// Unlike the constructor above, this one keeps the flags as they are, CLONEDBIT included.
CBaseSettingData::CBaseSettingData(const CBaseSettingData& other)
    : CBaseSettingData(std::make_unique<State>(*other.state_, other.GetFlags())) {
  const ValuesLock lock;
  state_->callback = other.state_->callback;
}

CBaseSettingData& CBaseSettingData::operator=(const CBaseSettingData& other) {
  // Copying comes first, so that an exception in it leaves this setting untouched. The old state
  // goes away with `copy`, which is destroyed after the lock, being declared before it.
  CBaseSettingData copy(other);
  const ValuesLock lock;
  copy.state_->Succeed(*state_);
  state_.swap(copy.state_);
  return *this;
}

CBaseSettingData::~CBaseSettingData() = default;

bool CBaseSettingData::IsDefault() const { return state_->IsDefault(); }

void CBaseSettingData::SetToDefault(bool force) {
  Silently([&] { state_->SetToDefault(force); });
}

bool CBaseSettingData::CopyBetweenSessions(int from, int to) {
  const ValuesLock lock;
  // A negative slot has nothing in the store to copy, which counts as success.
  return state_->slot() < 0 || g_store->Copy(from, to, state_->slot());
}

CStsTreeNode* CBaseSettingData::GetSLinkNode() const { return nullptr; }

void CBaseSettingData::SetSLinkNode() {}

STSTYPES CBaseSettingData::GetType() const { return state_->type(); }

unsigned CBaseSettingData::GetFlags() const { return state_->flags(); }

CStsTreeNode* CBaseSettingData::GetContainingNode() const { return state_->node; }

void CBaseSettingData::SetContainingNode(CStsTreeNode* node) {
  const ValuesLock lock;
  state_->node = node;
  // Called once the node is in place, so that a search for a link starts from the new position.
  SetSLinkNode();
}

bool CBaseSettingData::SetReservedData(unsigned value) {
  if (state_->node != nullptr) state_->node->SetReservedData(value);
  return state_->node != nullptr;
}

// The data belongs to the node, not to the setting. Without a node the result is 0xFFFFFFFF, which
// a node holding that very value would give too.
unsigned CBaseSettingData::GetReservedData() const {
  return state_->node != nullptr ? state_->node->GetReservedData() : 0xFFFFFFFF;
}

void CBaseSettingData::AddOnChangeCallback(ChangeCallback callback) {
  const ValuesLock lock;
  // There is room for one callback: a second call replaces the first.
  state_->callback = callback;
}

void CBaseSettingData::DontCareJustSetToDefault() { state_->Forget(); }

tagSTSIRC CBaseSettingData::GetValueAsString(char* buffer, unsigned* size) const {
  // Set before any work, so that a size query that fails still leaves a size behind.
  if (buffer == nullptr) *size = 1;
  return OrFailed([&] {
    std::string plain;
    {
      // A link must not turn to a secret between the test and the reading.
      const ValuesLock lock;
      if (!IsSecret(this)) return GetValueAsStringWithoutEncrypt(buffer, size);
      // The plain text goes to a string of our own, because it is the encrypted text that has to
      // fit the caller's buffer.
      const tagSTSIRC result = FetchText(plain, [this](char* work, unsigned* work_size) {
        return GetValueAsStringWithoutEncrypt(work, work_size);
      });
      if (result != STSIRC_OK) return DeliverNoText(result, buffer, size);
    }
    const std::optional<std::string> encrypted = EncryptText(plain);
    return encrypted ? DeliverText(*encrypted, buffer, size)
                     : DeliverNoText(STSIRC_NO_CRYPTO, buffer, size);
  });
}

tagSTSIRC CBaseSettingData::SetValueAsString(const char* text) {
  if (text == nullptr) return STSIRC_INVALID_TEXT;
  return OrFailed([&] {
    if (!IsSecret(this)) return SetValueAsStringWithoutEncrypt(text);
    // A text that does not decrypt comes back unchanged and is stored as plain text; only a
    // missing provider is refused.
    const std::optional<std::string> plain = DecryptText(text);
    return plain ? SetValueAsStringWithoutEncrypt(plain->c_str()) : STSIRC_NO_CRYPTO;
  });
}

tagSTSIRC CBaseSettingData::GetValueAsStringWithoutEncrypt(char* buffer, unsigned* size) const {
  const ValuesLock lock;
  if (!state_->is_pending()) {
    return DeliverText(FormatValue(*state_), buffer, size, UsualTextSize(GetType()));
  }
  const Value* text = state_->Stored();
  if (text != nullptr && text->block != nullptr) return DeliverText(TextOf(*text), buffer, size);
  // A slot without a reachable value means that the current collection is missing. A negative
  // slot, or a value without a block, just means that no text was set.
  const bool unreachable = text == nullptr && state_->slot() >= 0;
  return DeliverNoText(unreachable ? STSIRC_NO_SESSION : STSIRC_NO_TEXT, buffer, size);
}

tagSTSIRC CBaseSettingData::SetValueAsStringWithoutEncrypt(const char* text) {
  const ValuesLock lock;
  // Stored without a check of its form: whether it suits the type shows only when the setting
  // leaves the pending state.
  if (state_->is_pending()) return state_->WritePendingText(text);
  return ParseValue(*state_, text) ? STSIRC_OK : STSIRC_INVALID_TEXT;
}

// The caller owns the result and gives it back through DeleteSettingData, which keeps new and
// delete together here.
CBaseSettingData* CreateBaseSettingData() { return new CBaseSettingData; }

void DeleteSettingData(CBaseSettingData* setting) { delete setting; }
