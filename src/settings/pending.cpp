// How pending texts become values. They go in by SetValueAsString: a text that was loaded before
// its ENCRYPT setting was declared is still encrypted.

#include <qeldiag/settings/tree.h>

#include "diagnostics/errors/record_error.h"
#include "runtime/text/format.h"
#include "settings/library_settings.h"
#include "settings/secrets.h"
#include "settings/state.h"

using namespace qel::settings;

namespace {

struct PendingText {
  int sid;
  Value text;
};
using PendingTexts = std::vector<PendingText>;

// Stored() reads the current collection, hence the switch for each id. A collection without a text
// is left out, and a state that is no longer pending gives nothing.
PendingTexts TextsIn(const std::vector<int>& sids, const State& pending) {
  PendingTexts texts;
  for (const int sid : sids) {
    const CSIDSwitch in_collection(sid);
    const Value* text = pending.is_pending() ? pending.Stored() : nullptr;
    if (text != nullptr && text->block != nullptr) texts.push_back({sid, *text});
  }
  return texts;
}

// A GLOBAL value is the same in every collection, and is there without any.
PendingTexts TextsFor(bool global, const State& pending) {
  // If Ids() gives 0, 1, 2, the texts are converted in the order 2, 1, 0.
  PendingTexts texts = TextsIn(global ? std::vector{CurrentSession()} : g_store->Ids(), pending);
  // Collection 0 comes last, so that its text is the one that stays as the most recent.
  std::ranges::reverse(texts);
  return texts;
}

// Tries each text even after one has failed, since &= does not short-circuit: a bad text in one
// collection must not cost the others their values. No texts at all count as valid.
bool Convert(const PendingTexts& texts, CBaseSettingData& setting) {
  bool all_valid = true;
  for (const auto& [sid, text] : texts) {
    const CSIDSwitch in_collection(sid);
    all_valid &= setting.SetValueAsString(TextOf(text).data()) == STSIRC_OK;
  }
  return all_valid;
}

void ReportBadPending(const CBaseSettingData& setting, const Value& text) {
  if (!sts_failOnBadPending) return;
  const CStsTreeNode* node = setting.GetContainingNode();
  const std::string shown(IsSecret(&setting) ? kSecretPlaceholder : TextOf(text));
  const std::string message =
      qel::Format("%s=%s", node != nullptr ? node->GetSymbolicName() : "", shown.c_str());
  throw qel::RecordError(API_STS_SYNTAX_ERR, message.c_str());
}

}  // namespace

std::unique_ptr<CBaseSettingData> qel::settings::MakePendingSetting(unsigned flags) {
  auto setting = std::make_unique<CBaseSettingData>();
  State::Of(*setting).Redeclare(State(STSTYPES::UNDEFINED, flags, {}));
  return setting;
}

// Best effort: a text that does not convert is passed over in silence. GLOBAL on either side is
// enough for just the current collection's text to be taken.
void CBaseSettingData::CopyPendingValues(const CBaseSettingData* pending) {
  const ValuesLock lock;
  const bool global = IsSetFlg(GLOBAL) || pending->IsSetFlg(GLOBAL);
  Silently([&] { Convert(TextsFor(global, *pending->state_), *this); });
}

void CBaseSettingData::SetValuesFromPendingSetting(const CBaseSettingData* pending) {
  const ValuesLock lock;
  const Value last = pending->state_->last_pending_text();
  PendingTexts texts;
  if (!IsSetFlg(GLOBAL)) {
    texts = TextsIn(g_store->Ids(), *pending->state_);
  } else if (last.block != nullptr) {
    // One value serves all collections here, so only the last pending text is converted.
    texts.push_back({CurrentSession(), last});
  }
  if (!Convert(texts, *this)) ReportBadPending(*this, last);
}

bool CBaseSettingData::LeavePendingState() {
  const ValuesLock lock;
  if (GetType() == STSTYPES::UNDEFINED || !IsSetFlg(STAYINPENDING)) return false;
  PendingTexts texts;
  Silently([&] {
    // Taken before EndPending, because TextsIn finds nothing in a state that is not pending, and
    // converted after it, or SetValueAsString would store them as pending texts again.
    texts = TextsFor(IsSetFlg(GLOBAL), *state_);
    state_->EndPending();
  });
  // The flag is still set if an exception cut the block above short; nothing is converted then.
  if (IsSetFlg(STAYINPENDING)) return false;
  if (!Convert(texts, *this)) ReportBadPending(*this, state_->last_pending_text());
  return true;
}
