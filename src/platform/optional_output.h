// For results that a caller declines by passing null.
#pragma once

namespace qel {

template <class T>
void StoreIfWanted(T* target, T value) {
  if (target != nullptr) *target = value;
}

}  // namespace qel
