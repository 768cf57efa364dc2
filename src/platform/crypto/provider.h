#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/rsa_key.h"
#include "platform/result.h"

namespace qel::platform {

// What stands behind a provider handle: the exchange key that wraps session keys. Threads may share
// one.
class Provider {
 public:
  // Over the user's key container. ENODEV: no provider has that name (empty is the default).
  // ENOKEY: there is no container and none can be kept. EBADMSG: the container is damaged.
  static Result<std::unique_ptr<Provider>> Acquire(std::string_view name);

  // Without a container it is a verification context, whose key is kept nowhere.
  explicit Provider(std::string container = {}) : container_(std::move(container)) {}

  // The key lives as long as the provider. ENOKEY while none has been created: that takes a good
  // fraction of a second, which a caller who only hashes should not pay.
  Result<const RsaKey*> FindExchangeKey();

  // Whoever races for it, in any process, ends up with the same key.
  Result<const RsaKey*> CreateExchangeKey();

 private:
  Result<const RsaKey*> Keep(Result<RsaKey> key);

  const std::string container_;  // Its path.
  std::mutex mutex_;
  std::optional<RsaKey> key_;
};

}  // namespace qel::platform
