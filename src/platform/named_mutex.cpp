// Between processes the mutex is a claim on its mapping, so it dies with its holder and nothing
// that is written into the memory can jam it. The memory only lets waiters sleep.
#include <algorithm>

#include "platform/named_objects.h"
#include "platform/per_thread.h"
#include "platform/shared_word.h"

namespace qel::platform {
namespace {

using OpenMutexes = Roster<NamedMutex>;

constexpr uint32_t kOwnerClaim = 0;

// A holder that is killed wakes nobody, so waiters look again this often.
constexpr std::chrono::nanoseconds kLookAgain = std::chrono::milliseconds(20);

}  // namespace

struct NamedMutex::Shared {
  uint32_t releases;  // Waiters sleep on this count.
  uint32_t held;      // Still 1 when a new owner arrives: the mutex was abandoned.
};

Result<std::shared_ptr<NamedMutex>> NamedMutex::Open(std::string_view name, bool* created) {
  auto mapping = NamedMapping::Open("mutex", name, sizeof(Shared));
  if (!mapping.ok()) return mapping.status();
  if (created != nullptr) *created = (*mapping)->created();
  std::shared_ptr<NamedMutex> mutex(new NamedMutex(std::move(*mapping)));

  OpenMutexes roster;
  for (NamedMutex* other : roster) {
    if (other->mapping_->path_ != mutex->mapping_->path_) continue;
    if (auto same = other->weak_from_this().lock()) return same;
  }
  roster.Add(mutex.get());
  return mutex;
}

NamedMutex::~NamedMutex() { OpenMutexes().Remove(this); }

NamedMutex::Outcome NamedMutex::Lock(std::chrono::milliseconds limit) {
  if (inherited()) return Outcome::kNotLocked;
  if (IsOwnedByThisThread()) {
    ++depth_;
    return Outcome::kLocked;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const uint32_t releases = std::atomic_ref(shared().releases);
    if (TryTake()) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0) return Outcome::kNotLocked;
    SleepWhile(shared().releases, releases, std::min(left, kLookAgain));
  }
  depth_ = 1;
  static const ThreadEndHook thread_end(AbandonAllOfThisThread);
  thread_end.Arm(this);
  return std::atomic_ref(shared().held).exchange(1) == 0 ? Outcome::kLocked : Outcome::kAbandoned;
}

bool NamedMutex::Unlock() {
  if (inherited() || !IsOwnedByThisThread()) return false;
  if (--depth_ == 0) {
    std::atomic_ref(shared().held) = 0;
    PassOn();
  }
  return true;
}

void NamedMutex::AbandonAllOfThisThread(void*) {
  for (NamedMutex* mutex : OpenMutexes()) {
    if (mutex->IsOwnedByThisThread()) mutex->PassOn();
  }
}

NamedMutex::Shared& NamedMutex::shared() const {
  return *reinterpret_cast<Shared*>(mapping_->memory().data());
}

// The claim is the whole process's, so its threads first settle among themselves who may try.
bool NamedMutex::TryTake() {
  std::thread::id nobody;
  if (!owner_.compare_exchange_strong(nobody, std::this_thread::get_id())) return false;
  if (mapping_->TryClaim(kOwnerClaim)) return true;
  owner_ = std::thread::id();
  return false;
}

void NamedMutex::PassOn() {
  mapping_->Release(kOwnerClaim);
  owner_ = std::thread::id();
  ++std::atomic_ref(shared().releases);
  WakeOne(shared().releases);
}

}  // namespace qel::platform
