/*
 * Keeps a table of values with a row for each collection and a column for each setting that has
 * been written. A column knows the slot that owns it, so the store can reset the setting when it
 * closes. Allocate and Release hand columns out and take them back through a chain of free ones,
 * and new collections start from a copy of another row.
 */
#include "settings/store.h"

#include <utility>

namespace qel::settings {

constinit Immortal<Store> g_store;

void Store::ForEachSession(auto visit) {
  for (int sid = 0; sid < id_limit_; ++sid) {
    if (sessions_[sid].in_use) visit(sessions_[sid]);
  }
}

void Store::Open() {
  constexpr int kParentOfFirst = -2;
  Begin(0, kParentOfFirst, {});
}

void Store::Close() {
  for (const Column& column : std::exchange(columns_, {})) {
    // Each owner is told, or its slot would keep an index into columns that are gone, and a later
    // Release would use it.
    if (column.owner != nullptr) *column.owner = kUnwritten;
  }
  ForEachSession([](Session& session) { session = Session(); });
  id_limit_ = free_count_ = 0;
}

std::vector<int> Store::Ids() const {
  std::vector<int> ids;
  for (int sid = 0; sid < id_limit_; ++sid) {
    if (Has(sid)) ids.push_back(sid);
  }
  return ids;
}

void Store::Begin(int sid, int parent, std::vector<Value> values) {
  Session& session = sessions_[sid];
  session.in_use = true;
  session.values = std::move(values);
  session.data.field7[2] = session.data.field7[3] = 300;
  session.data.field7[6] = 1;
  ImgInitTls(session.data.image_tls);
  session.data.field12 = 1;
  session.data.parent = parent;
  session.data.sid = sid;
  id_limit_ = std::max(id_limit_, sid + 1);
}

int Store::AddSession(int parent) {
  int sid = 0;
  while (Has(sid)) ++sid;
  if (sid == kMaxSessions) return kNoSession;

  std::vector<Value> values = sessions_[parent == kNoSession ? 0 : parent].values;
  for (size_t index = 0; index < columns_.size(); ++index) {
    if (!columns_[index].inherited) values[index] = {};
  }
  Begin(sid, parent, std::move(values));
  return sid;
}

void Store::RemoveSession(int sid) { sessions_[sid] = Session(); }

int Store::TakeFreeIndex() {
  if (free_count_ > 0) {
    --free_count_;
    // The chain gives back the index released last: after 4 and then 7 are released, the next two
    // calls return 7 and 4. free_count_ tells whether the chain holds anything, since 0 is a valid
    // index.
    return std::exchange(first_free_, columns_[first_free_].next_free);
  }
  // The collections first: should memory run out, a spare value does no harm.
  const size_t index = columns_.size();
  ForEachSession([index](Session& session) { session.values.resize(index + 1); });
  columns_.emplace_back();
  return static_cast<int>(index);
}

void Store::Allocate(Slot& slot, const Value& initial, bool inherited) {
  if (!is_open()) return;
  const int index = TakeFreeIndex();
  columns_[index] = {.owner = &slot, .inherited = inherited};
  ForEachSession([&](Session& session) { session.values[index] = initial; });
  // Set last: a reader without the lock goes on seeing the old negative slot until every
  // collection has its value.
  slot = index;
}

void Store::Release(Slot& slot, int next) noexcept {
  const int index = slot.exchange(next);
  if (index < 0) return;
  ForEachSession([index](Session& session) { session.values[index] = {}; });
  columns_[index] = {.next_free = std::exchange(first_free_, index)};
  ++free_count_;
}

bool Store::Copy(int from, int to, int index) {
  if (!Has(from) || !Has(to)) return false;
  if (columns_[index].inherited) *Find(to, index) = *Find(from, index);
  return true;
}

}  // namespace qel::settings
