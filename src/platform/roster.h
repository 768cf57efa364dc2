#pragma once

#include <pthread.h>

#include <mutex>
#include <vector>

#include "platform/immortal.h"

namespace qel::platform {

// The process's live objects of type T, locked for as long as this lives. No fork happens
// meanwhile. A forked child starts with an empty roster, after `in_child` has been called on each
// object that it inherited.
template <class T, void (T::*in_child)() = nullptr>
class Roster {
 public:
  Roster() {
    pthread_once(&once_, [] { pthread_atfork(Lock, Unlock, StartChild); });
    Lock();
  }
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;
  ~Roster() { Unlock(); }

  void Add(T* object) { objects_->push_back(object); }
  void Remove(T* object) { std::erase(*objects_, object); }
  auto begin() const { return objects_->cbegin(); }
  auto end() const { return objects_->cend(); }

 private:
  static void Lock() { mutex_->lock(); }
  static void Unlock() { mutex_->unlock(); }

  static void StartChild() {
    if constexpr (in_child != nullptr) {
      for (T* object : *objects_) (object->*in_child)();
    }
    objects_->clear();
    Unlock();
  }

  static inline constinit pthread_once_t once_ = PTHREAD_ONCE_INIT;
  static inline constinit Immortal<std::mutex> mutex_;
  static inline constinit Immortal<std::vector<T*>> objects_;
};

}  // namespace qel::platform
