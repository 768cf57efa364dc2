/*
 * Keeps a list of locks, guarded by a lock of its own, so that those a given thread entered last
 * can be released by its id. A lock may be listed more than once: kQelRemoveCS takes out one
 * entry, ForgetLock all of them.
 */
#include "runtime/sync/lock_registry.h"

#include <new>
#include <unordered_set>

#include "platform/immortal.h"
#include "runtime/sync/indexed_sections.h"

namespace qel {
namespace {

using Locks = std::unordered_multiset<CritSect*>;

constinit Immortal<CritSect> g_registry_lock(CritSect::kNotCollected);

Locks IndexedSections() {
  Locks locks;
  for (int index = 0; index < kIndexedSectionCount; ++index) {
    locks.insert(GetIndexedCritSect(index));
  }
  return locks;
}

// The first call that succeeds allocates; it has been made if any lock was ever collected.
Locks& Registered() {
  static Immortal<Locks> locks(IndexedSections());
  return *locks;
}

QELERR ChangeRegistry(QELERR out_of_memory, auto change) {
  const ENTER_CRITICAL_SECTION guard(&*g_registry_lock);
  try {
    // Registered is called inside the try because its first use allocates as well.
    change(Registered());
    return QEL_OK;
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  }
}

}  // namespace

void ForgetLock(const CritSect* lock) {
  const ENTER_CRITICAL_SECTION guard(&*g_registry_lock);
  Registered().erase(const_cast<CritSect*>(lock));
}

}  // namespace qel

QELERR kQelCollectCS(CritSect* lock) {
  if (lock == nullptr) return QEL_OK;
  return qel::ChangeRegistry(MEM_NOTENOUGH_ERR, [lock](qel::Locks& locks) {
    // The insertion comes first: if it throws, the flag is not set by this call, and a lock that
    // was never listed does not look itself up when it dies.
    locks.insert(lock);
    lock->ever_collected_ = true;
  });
}

QELERR kQelRemoveCS(const CritSect* lock) {
  return qel::ChangeRegistry(API_PARAMETER_ERR, [lock](qel::Locks& locks) {
    const auto entry = locks.find(const_cast<CritSect*>(lock));
    if (entry != locks.end()) locks.erase(entry);
  });
}

QELERR kQelUnlockAllCS(std::thread::id thread) {
  return qel::ChangeRegistry(API_PARAMETER_ERR, [thread](qel::Locks& locks) {
    std::erase_if(locks, [thread](CritSect* lock) {
      if (!lock->WasLastEnteredBy(thread)) return false;
      // A lock listed twice comes by here twice. The second call finds no holder and does nothing,
      // and both entries go.
      lock->UnlockAll(thread);
      return true;
    });
  });
}
