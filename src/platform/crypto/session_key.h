#pragma once

#include <qeldiag/platform/crypto_types.h>

#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/rsa_key.h"

namespace qel::platform {

struct Cipher;

// A key of a symmetric cipher. Block ciphers run in CBC mode from a zero vector, with PKCS#5
// padding.
class SessionKey {
 public:
  // `bits` 0 is the cipher's default. Nothing for a cipher or a length that we do not have.
  static std::optional<SessionKey> Generate(ALG_ID algorithm, unsigned bits);
  // Finishes the hash.
  static std::optional<SessionKey> Derive(ALG_ID algorithm, unsigned bits, Hash& base);

  // From and to a SIMPLEBLOB: a header that names the cipher, then the key in one RSA block.
  static std::optional<SessionKey> Unwrap(ByteView blob, const RsaKey& exchange_key);
  std::optional<Bytes> Wrap(const RsaKey& exchange_key) const;

  size_t CiphertextSize(size_t plaintext_size) const;
  // `out` has room for CiphertextSize.
  [[nodiscard]] bool Encrypt(ByteView plaintext, uint8_t* out) const;
  // `out` has room for the ciphertext's size; gives the plaintext's.
  std::optional<size_t> Decrypt(ByteView ciphertext, uint8_t* out) const;

 private:
  enum Direction { kDecrypt = 0, kEncrypt = 1 };

  SessionKey(const Cipher& cipher, SecretBytes key) : cipher_(&cipher), key_(std::move(key)) {}

  OpenSslPtr<evp_cipher_ctx_st> Start(const OpenSslScope& openssl, Direction direction) const;
  std::optional<size_t> Run(Direction direction, ByteView input, uint8_t* out) const;

  const Cipher* cipher_;
  SecretBytes key_;
};

}  // namespace qel::platform
