/*
 * Lets several openers share one volume through a counted Shared, with the entry's generation
 * telling whether an element still exists.
 */
#include "platform/compound/open_element.h"

namespace qel::platform::compound {

OpenElement::OpenElement(Volume volume, Access access)
    : shared_(std::make_shared<Shared>(std::move(volume))), writable_(access != Access::kRead) {}

OpenElement OpenElement::Relative(EntryId id, bool writable) const {
  OpenElement relative = *this;
  relative.id_ = id;
  // Remembers the generation as of now; RequireAlive fails once the directory reports another for
  // this id.
  relative.generation_ = shared_->volume.directory().generation(id);
  relative.writable_ = writable;
  return relative;
}

void OpenElement::RequireAlive() const {
  Require(!shared_->abandoned, STG_E_INSUFFICIENTMEMORY);
  Require(shared_->volume.directory().generation(id_) == generation_, STG_E_REVERTED);
}

void OpenElement::Commit(Durability durability) const {
  if (!writable_) return;
  const std::lock_guard lock(shared_->mutex);
  shared_->Commit(durability);
}

OpenElement::Shared::~Shared() {
  // No lock is needed, as no element refers to this any more. Attempt keeps a Failure from leaving
  // the destructor.
  Attempt([this] { Commit(Durability::kSystem); });
}

void OpenElement::Shared::Commit(Durability durability) {
  Require(!abandoned, STG_E_INSUFFICIENTMEMORY);
  Change([durability](Volume& changed) { changed.Commit(durability); });
}

}  // namespace qel::platform::compound
