#pragma once

#include <utility>

namespace qel::platform {

// Runs a function when a thread that asked for it ends. It is never run for the thread that exits
// the process, and a thread may ask again while it is ending.
class ThreadEndHook {
 public:
  explicit ThreadEndHook(void (*function)(void* argument));

  // `argument` is not null; it replaces what the calling thread gave before.
  void Arm(void* argument) const;

 private:
  unsigned key_ = 0;
  bool valid_;
};

// One T for each thread, made on first use and destroyed when the thread ends.
//
// A thread_local object would be dead by the time a host's static or thread-local destructors call
// us; this one is there, or is made again. It also keeps the library's thread-local block down to
// a few pointers, which is what lets dlopen accept the fast access model we are compiled with.
template <class T>
class PerThread {
 public:
  // Throws what making a T throws.
  static T& Get() {
    if (object_ == nullptr) [[unlikely]]
      Create();
    return *object_;
  }

  // Null while the calling thread has none.
  static T* Find() { return object_; }

 private:
  [[gnu::noinline]] static void Create() {
    static const ThreadEndHook hook([](void*) { delete std::exchange(object_, nullptr); });
    object_ = new T();
    hook.Arm(object_);
  }

  static inline constinit thread_local T* object_ = nullptr;
};

}  // namespace qel::platform
