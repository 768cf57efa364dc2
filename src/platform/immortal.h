#pragma once

#include <utility>

namespace qel {

// Process-wide state that is never destroyed, so that a host's static destructors and threads that
// outlive main still find it whole. Declare it constinit, or as a function's static where T has no
// constant constructor.
template <class T>
class Immortal {
 public:
  template <class... Args>
  constexpr explicit Immortal(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;
  constexpr ~Immortal() {}

  constexpr T& operator*() { return value_; }
  constexpr T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace qel
