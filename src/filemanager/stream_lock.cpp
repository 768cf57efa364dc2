#include "filemanager/stream_lock.h"

#include <algorithm>
#include <chrono>

#include "filemanager/backends/element.h"
#include "filemanager/failure.h"
#include "filemanager/manager.h"
#include "platform/named_objects.h"

namespace qel::fm {
namespace {

using platform::NamedMutex;

constexpr std::chrono::milliseconds kMutexWait(1000);

// Whoever finds the mutex abandoned is told so by a failure, and leaves it free for the next try.
void EnterMutex(NamedMutex& mutex) {
  const NamedMutex::Outcome outcome = mutex.Lock(kMutexWait);
  if (outcome == NamedMutex::Outcome::kAbandoned) mutex.Unlock();
  Require(outcome == NamedMutex::Outcome::kLocked, FILE_ACCESS_ERR);
}

void LeaveMutex(NamedMutex& mutex) {
  if (!mutex.Unlock())
    LogError(kFileManagerModule, "CFMManager::LeaveMutex%i", FILE_CANTRELEASE_MUTEX_ERR);
}

}  // namespace

void StreamLock::Take(const std::string& key, Element& opener, uint32_t region_wait_ms) {
  std::string name = key;
  std::ranges::replace(name, '\\', '@');
  const auto opened = NamedMutex::Open(name);
  Require(opened.ok(), FILE_CANTCREATE_MUTEX_ERR);
  const std::shared_ptr<NamedMutex>& mutex = *opened;
  EnterMutex(*mutex);
  try {
    Require(!is_taken(), FILE_LOCKVIOLATION_ERR);  // The mutex lets its own thread in again.
    opener.LockRegion(region_wait_ms);
  } catch (...) {
    LeaveMutex(*mutex);
    throw;
  }
  const OpenCloseLock lock;
  mutex_ = mutex;
  opener_ = &opener;
  taken_ = true;
}

void StreamLock::Release() {
  const OpenCloseLock lock;
  Require(is_taken(), FILE_ACCESS_ERR);
  RunBoth([&] { opener_->UnlockRegion(); }, [&] { Clear(); });
}

void StreamLock::Forget(const Element& opener) noexcept {
  const OpenCloseLock lock;
  if (opener_ == &opener) Clear();
}

void StreamLock::Clear() noexcept {
  taken_ = false;
  opener_ = nullptr;
  LeaveMutex(*std::exchange(mutex_, nullptr));
}

void StreamLock::Await() const {
  const std::shared_ptr<NamedMutex> mutex = [&] {
    const OpenCloseLock lock;
    return mutex_;
  }();
  if (!mutex) return;
  EnterMutex(*mutex);
  LeaveMutex(*mutex);
}

}  // namespace qel::fm
