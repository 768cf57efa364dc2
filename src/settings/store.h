// The values of all collections. A setting that has been written has a slot: the index of its value
// in every collection. Everything here needs a ValuesLock, unless it says otherwise.
#pragma once

#include <qeldiag/settings/collections.h>

#include <array>
#include <atomic>
#include <vector>

#include "diagnostics/errors/thread_record.h"
#include "platform/immortal.h"
#include "runtime/sync/indexed_sections.h"
#include "settings/value.h"

namespace qel::settings {

// Guards the store, the settings and the shape of the tree.
class ValuesLock : ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] ValuesLock() : ENTER_CRITICAL_SECTION(GetIndexedCritSect(kSettingsValuesSection)) {}
};

// RmGetSID without the call, and without a lock.
inline int CurrentSession() {
  constexpr uint32_t kUnsetMark = 0xFAFBFCFD;
  const uint32_t sid = ThreadRecord().sid;
  return sid == kUnsetMark ? 0 : static_cast<int>(sid);
}

// Where a setting's values are: an index from 0 on, or one of the three below. It may be read
// without the lock.
using Slot = std::atomic<int>;
inline constexpr int kUnwritten = -1;  // Nowhere: every collection reads the default.
inline constexpr int kNoTextYet = -2;  // Nowhere: an untyped setting that is new.
inline constexpr int kGlobal = -3;     // In the setting.

class Store {
 public:
  static constexpr int kNoSession = -1;

  bool is_open() const { return Has(0); }
  void Open();
  // Every slot goes back to kUnwritten.
  void Close();

  bool Has(int sid) const { return sid >= 0 && sid < id_limit_ && sessions_[sid].in_use; }
  // Above every id that has been in use.
  int id_limit() const { return id_limit_; }
  // In ascending order.
  std::vector<int> Ids() const;
  tagSESSIONDATA& DataOf(int sid) { return sessions_[sid].data; }

  // A copy of the parent, or of collection 0 for kNoSession. kNoSession when no id is free.
  int AddSession(int parent);
  void RemoveSession(int sid);

  // Makes `slot` an index at which every collection has `initial`; nothing while the store is
  // closed. A value that is not `inherited` stays in its collection. Release the slot before it
  // dies.
  void Allocate(Slot& slot, const Value& initial, bool inherited);
  // `slot` becomes `next`.
  void Release(Slot& slot, int next) noexcept;

  Value* Find(int sid, int index) { return Has(sid) ? &sessions_[sid].values[index] : nullptr; }
  bool Copy(int from, int to, int index);

 private:
  static constexpr int kMaxSessions = 1000;

  struct Session {
    bool in_use = false;
    tagSESSIONDATA data = {};
    std::vector<Value> values;  // At least one for each column.
  };

  struct Column {
    Slot* owner = nullptr;
    bool inherited = true;
    int next_free = 0;  // Chains the columns that have no owner.
  };

  void Begin(int sid, int parent, std::vector<Value> values);
  void ForEachSession(auto visit);
  int TakeFreeIndex();

  int id_limit_ = 0;
  int free_count_ = 0;
  int first_free_ = 0;
  std::vector<Column> columns_;
  std::array<Session, kMaxSessions> sessions_ = {};
};

extern constinit Immortal<Store> g_store;

}  // namespace qel::settings
