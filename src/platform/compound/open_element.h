#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/compound/volume.h"

namespace qel::platform::compound {

// Runs an operation of this folder for a caller outside it, who gets a code and no exception.
HRESULT Attempt(auto operation) {
  try {
    operation();
    return S_OK;
  } catch (const Failure& failure) {
    return failure.code;
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// A storage or stream as one opener holds it. All elements of a file share its volume and one lock;
// the last of them commits and closes it.
class OpenElement {
 public:
  // The root.
  OpenElement(Volume volume, Access access);

  EntryId id() const { return id_; }
  bool writable() const { return writable_; }
  bool SharesVolumeWith(const OpenElement& other) const { return shared_ == other.shared_; }

  // Another element of the file. Only inside Inspect or Change.
  OpenElement Relative(EntryId id, bool writable) const;
  // Throws if the element has been destroyed. Only inside Inspect or Change.
  void RequireAlive() const;

  // These run `operation` on the volume, under the lock.
  auto Inspect(auto operation) const {
    const std::lock_guard lock(shared_->mutex);
    RequireAlive();
    return operation(std::as_const(shared_->volume));
  }

  auto Change(auto operation) const {
    Require(writable_, STG_E_ACCESSDENIED);
    const std::lock_guard lock(shared_->mutex);
    RequireAlive();
    return shared_->Change(operation);
  }

  Entry ReadEntry() const {
    return Inspect([this](const Volume& volume) { return volume.directory()[id_]; });
  }

  // For the whole file, whatever has become of this element. A reader has nothing to commit.
  void Commit(Durability durability) const;

 private:
  struct Shared {
    explicit Shared(Volume opened) : volume(std::move(opened)) {}
    ~Shared();

    auto Change(auto operation) {
      try {
        return operation(volume);
      } catch (const std::bad_alloc&) {
        abandoned = true;
        throw;
      }
    }
    void Commit(Durability durability);

    std::mutex mutex;
    Volume volume;
    // Memory ran out halfway through a change. The file stays as it was last committed.
    bool abandoned = false;
  };

  std::shared_ptr<Shared> shared_;
  EntryId id_ = kRootEntry;
  uint64_t generation_ = 0;
  bool writable_;
};

}  // namespace qel::platform::compound
