// What every call to the system has in common. For the platform layer's own sources.
#pragma once

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/result.h"

namespace qel::platform {

// Runs `call`, which reports failure by -1 and errno, until no signal interrupts it.
auto Uninterrupted(auto call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Likewise, unless a test wants this kind of call to fail.
auto SystemCall(Call kind, auto call) -> decltype(call()) {
  if (const int error = InjectedError(kind)) {
    errno = error;
    return -1;
  }
  return Uninterrupted(call);
}

inline Status StatusOf(long result) { return result == -1 ? Status::FromErrno() : Status(); }

}  // namespace qel::platform
