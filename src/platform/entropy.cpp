#include "platform/entropy.h"

#include <sys/random.h>

namespace qel::platform {

Status FillWithEntropy(std::span<std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t filled = getrandom(bytes.data(), bytes.size(), 0);
    if (filled >= 0) {
      bytes = bytes.subspan(filled);
    } else if (errno != EINTR) {
      return Status::FromErrno();
    }
  }
  return {};
}

}  // namespace qel::platform
