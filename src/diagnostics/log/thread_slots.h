#pragma once

#include <list>
#include <memory>

#include "platform/per_thread.h"

namespace qel::diagnostics {

// As a member: one T for each thread that uses the object, without a lock. A thread's T goes when
// the thread ends or, if the object goes first, when that thread next makes one.
template <class T>
class ThreadSlots {
 public:
  // The calling thread's, or null.
  T* Find() const {
    if (std::list<Slot>* slots = Slots::Find()) {
      for (Slot& slot : *slots) {
        if (slot.key == life_.get()) return &slot.value;
      }
    }
    return nullptr;
  }

  T& FindOrMake() const {
    if (T* value = Find()) return *value;
    std::list<Slot>& slots = Slots::Get();
    slots.remove_if([](const Slot& slot) { return slot.life.expired(); });
    return slots.emplace_back(Slot{life_.get(), life_, T()}).value;
  }

  void Remove() const {
    if (std::list<Slot>* slots = Slots::Find()) {
      slots->remove_if([this](const Slot& slot) { return slot.key == life_.get(); });
    }
  }

 private:
  struct Slot {
    const void* key;  // No later object has the same, since `life` keeps the block allocated.
    std::weak_ptr<char> life;
    T value;
  };
  using Slots = platform::PerThread<std::list<Slot>>;

  const std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace qel::diagnostics
