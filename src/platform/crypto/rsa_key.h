#pragma once

#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/openssl.h"

namespace qel::platform {

// An RSA key pair. Its blocks are padded as in PKCS#1 v1.5 and stored least significant byte first.
// Threads may share one.
class RsaKey {
 public:
  static std::optional<RsaKey> Generate(size_t bits);
  // The first private key in the text, if it is an RSA key without a pass phrase.
  static std::optional<RsaKey> FromPem(ByteView text);

  // As PKCS#8.
  std::optional<SecretBytes> ToPem() const;

  evp_pkey_st* get() const { return key_.get(); }
  size_t block_size() const { return block_size_; }

  std::optional<Bytes> Encrypt(ByteView plaintext) const;
  // A short block has zeros for its missing high bytes; a long one is refused.
  std::optional<SecretBytes> Decrypt(ByteView block) const;
  // Finishes the hash.
  std::optional<Bytes> Sign(Hash& hash) const;

 private:
  explicit RsaKey(OpenSslPtr<evp_pkey_st> key);

  OpenSslPtr<evp_pkey_st> key_;
  size_t block_size_;
};

}  // namespace qel::platform
