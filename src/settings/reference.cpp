/*
 * Implements settings whose value is another setting, stored separately for each collection. The
 * stored block is the target's anchor, and reading follows it to the target; where there is none,
 * a node further up the tree is asked to supply one. Text reads and writes pass through Resolve to
 * the setting at the end of the chain, so they never change where a reference points.
 */
#include <qeldiag/settings/values.h>

#include "settings/state.h"
#include "settings/text_buffer.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace {

// GLOBAL | HIDDEN, for example, becomes HIDDEN | DONTSAVE.
unsigned FlagsOfReference(unsigned flags) {
  constexpr unsigned kDropped =
      GLOBAL | USER | STAYINPENDING | CLONEDBIT | DONTSETTODEFAULT | ASREFERENCE;
  return (flags & ~kDropped) | DONTSAVE;
}

// Null has two sources: no block was stored, or the anchor itself holds null.
CBaseSettingData* StoredTarget(const State& reference) {
  const auto* anchor = static_cast<CBaseSettingData* const*>(reference.ReadBlock());
  return anchor != nullptr ? *anchor : nullptr;
}

}  // namespace

CBaseSettingData* qel::settings::Resolve(const CBaseSettingData* setting) {
  // Links may form a loop.
  constexpr int kMaxHops = 32;
  // The setting passed in counts as hop 0, so 32 references in a row still reach their target,
  // while a loop ends in null. A setting that is no reference resolves to itself.
  for (int hops = 0; setting != nullptr && hops <= kMaxHops; ++hops) {
    const State& state = State::Of(*setting);
    if (state.kind() != Kind::kReference) return state.owner;
    setting = static_cast<const CRefSettingData*>(setting)->GetValue();
  }
  return nullptr;
}

CRefSettingData::CRefSettingData(unsigned flags)
    : CBaseSettingData(
          std::make_unique<State>(STSTYPES::REFERENCE, FlagsOfReference(flags), Value())) {}

CBaseSettingData* CRefSettingData::GetValue() const {
  const ValuesLock lock;
  const State& state = State::Of(*this);
  if (CBaseSettingData* target = StoredTarget(state)) return target;
  // Filled in on demand, so this const read may write the current collection's value. If that
  // fails, the result is null and the next call tries again.
  if (CStsTreeNode* link = GetSLinkNode()) {
    Silently([&] { link->SetReferenceOnOrigin(state.node); });
  }
  return StoredTarget(state);
}

void CRefSettingData::SetValue(CBaseSettingData* target) {
  const ValuesLock lock;
  Silently([&] {
    State::Of(*this).Write({.block = target != nullptr ? State::Of(*target).anchor() : nullptr});
  });
}

CBaseSettingData* CRefSettingData::GetFirstValidValue(int* examined) const {
  const ValuesLock lock;
  CBaseSettingData* target = nullptr;
  int sid = 0;
  // The count goes up once more after a hit: a target found in collection 2 gives 3 in `examined`.
  // Ids without a collection are counted too.
  for (; target == nullptr && sid < g_store->id_limit(); ++sid) {
    const CSIDSwitch in_collection(sid);
    if (g_store->Has(sid)) target = GetValue();
  }
  if (examined != nullptr) *examined = sid;
  return target;
}

bool CRefSettingData::IsDefault() const {
  // The slot is tested first, so that asking about an unwritten reference does not make GetValue
  // fill it in.
  return State::Of(*this).slot() == kUnwritten || GetValue() == nullptr;
}

void CRefSettingData::SetToDefault(bool) { CBaseSettingData::SetToDefault(/*force=*/true); }

// Looked for each time: the link may be declared after the reference.
CStsTreeNode* CRefSettingData::GetSLinkNode() const {
  const ValuesLock lock;
  CStsTreeNode* above = GetContainingNode();
  if (above == nullptr || above->GetParentNode() == nullptr) return nullptr;
  do {
    // Stops at the nearest link above, or at the root if there is none, so the result need not be
    // a link.
    above = above->GetParentNode();
  } while (!Tree::IsLink(*above) && above->GetParentNode() != nullptr);
  return above;
}

tagSTSIRC CRefSettingData::GetValueAsStringWithoutEncrypt(char* buffer, unsigned* size) const {
  const ValuesLock lock;
  const CBaseSettingData* target = Resolve(this);
  return target != nullptr ? target->GetValueAsStringWithoutEncrypt(buffer, size)
                           : DeliverNoText(STSIRC_VALUELESS, buffer, size);
}

tagSTSIRC CRefSettingData::SetValueAsStringWithoutEncrypt(const char* text) {
  const ValuesLock lock;
  CBaseSettingData* target = Resolve(this);
  return target != nullptr ? target->SetValueAsStringWithoutEncrypt(text) : STSIRC_VALUELESS;
}
