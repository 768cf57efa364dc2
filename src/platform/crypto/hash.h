#pragma once

#include <qeldiag/platform/crypto_types.h>

#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/crypto/openssl.h"

namespace qel::platform {

// One running hash computation.
class Hash {
 public:
  // Nothing for an algorithm that we do not have.
  static std::optional<Hash> Create(ALG_ID algorithm);

  ALG_ID algorithm() const { return algorithm_; }
  // OpenSSL's name of the algorithm.
  const char* name() const { return name_; }
  // Of the value, in bytes.
  size_t size() const { return value_.size(); }

  // Fails once the hash is finished.
  [[nodiscard]] bool Update(ByteView data);

  // The value, as often as it is asked for; empty on failure.
  [[nodiscard]] ByteView Finish();
  [[nodiscard]] ByteView FinishWith(ByteView data) { return Update(data) ? Finish() : ByteView(); }

 private:
  Hash(ALG_ID algorithm, const char* name, OpenSslPtr<evp_md_ctx_st> state, size_t size)
      : algorithm_(algorithm), name_(name), state_(std::move(state)), value_(size) {}

  ALG_ID algorithm_;
  const char* name_;
  OpenSslPtr<evp_md_ctx_st> state_;  // Null once finished.
  SecretBytes value_;                // Keys are derived from it.
};

}  // namespace qel::platform
