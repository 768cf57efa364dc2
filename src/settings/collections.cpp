#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/tree.h>

#include <cstring>
#include <utility>

#include "diagnostics/errors/record_error.h"
#include "settings/store.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace {

class CollectionsLock {
  ENTER_CRITICAL_SECTION collections_{qel::GetIndexedCritSect(qel::kSettingsCollectionsSection)};
  ValuesLock values_;
};

constinit int g_store_users = 0;

int CreateCollection(int parent) {
  const CollectionsLock lock;
  if (!g_store->is_open()) return Store::kNoSession;
  if (g_store->Has(parent)) return g_store->AddSession(parent);

  const int sid = g_store->AddSession(Store::kNoSession);
  if (sid != Store::kNoSession) {
    const CSIDSwitch in_new_collection(sid);
    Tree::Root().SetSubtreeToDefault(/*also_cloned=*/false, /*also_global=*/false);
  }
  return sid;
}

}  // namespace

void RmInitSettingsCollection() {
  const CollectionsLock lock;
  if (++g_store_users == 1) g_store->Open();
}

void RmQuitSettingsCollection() {
  const CollectionsLock lock;
  if (g_store_users > 0 && --g_store_users == 0) g_store->Close();
}

int RmCreateSettingsCollection(int parent) {
  int sid = Store::kNoSession;
  Silently([&] { sid = CreateCollection(parent); });
  if (sid == Store::kNoSession) qel::RecordError(STSMN_NOSESSION_ERR);
  return sid;
}

QELERR RmDeleteSettingsCollection(int sid) {
  const CollectionsLock lock;
  if (sid == 0 || !g_store->Has(sid)) return QEL_OK;
  if (const auto clean_up = std::exchange(g_store->DataOf(sid).clean_up, nullptr)) {
    const CSIDSwitch in_dying_collection(sid);
    Silently(clean_up);
  }
  g_store->RemoveSession(sid);
  return QEL_OK;
}

tagSESSIONDATA* SessionData(int sid) {
  const ValuesLock lock;
  return g_store->Has(sid) ? &g_store->DataOf(sid) : nullptr;
}

int SessionValid(int sid) { return SessionData(sid) != nullptr; }

int RmGetSID() { return CurrentSession(); }

int RmGetSID4Log() { return static_cast<int>(qel::ThreadRecord().sid); }

int RmSetSID(int sid) {
  return static_cast<int>(std::exchange(qel::ThreadRecord().sid, sid == -1 ? 0 : sid));
}

void ImgInitTls(void* pair) {
  constexpr int32_t kFirstValues[] = {-1, 12};
  std::memcpy(pair, kFirstValues, sizeof kFirstValues);
}
