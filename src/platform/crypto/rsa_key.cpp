#include "platform/crypto/rsa_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

namespace qel::platform {
namespace {

// One of OpenSSL's operations on a key; they all have this shape.
struct KeyOperation {
  int (*start)(EVP_PKEY_CTX*, const OSSL_PARAM*);
  int (*run)(EVP_PKEY_CTX*, uint8_t* out, size_t* out_size, const uint8_t* in, size_t in_size);
};

constexpr KeyOperation kEncrypt = {EVP_PKEY_encrypt_init_ex, EVP_PKEY_encrypt};
constexpr KeyOperation kDecrypt = {EVP_PKEY_decrypt_init_ex, EVP_PKEY_decrypt};
constexpr KeyOperation kSign = {EVP_PKEY_sign_init_ex, EVP_PKEY_sign};

template <class Output>
std::optional<Output> Apply(const RsaKey& key, KeyOperation operation, ByteView input,
                            const OSSL_PARAM* parameters = nullptr) {
  const OpenSslScope openssl;
  if (!openssl) return std::nullopt;
  const OpenSslPtr<EVP_PKEY_CTX> state(
      EVP_PKEY_CTX_new_from_pkey(openssl.context(), key.get(), nullptr));
  Output output(key.block_size());
  size_t size = output.size();
  // OpenSSL copies from the input even when it is empty.
  const uint8_t* start = input.empty() ? output.data() : input.data();
  if (!state || operation.start(state.get(), parameters) != 1 ||
      operation.run(state.get(), output.data(), &size, start, input.size()) != 1) {
    return std::nullopt;
  }
  output.resize(size);
  return output;
}

std::optional<Bytes> Reversed(std::optional<Bytes> block) {
  if (block) std::reverse(block->begin(), block->end());
  return block;
}

}  // namespace

RsaKey::RsaKey(OpenSslPtr<EVP_PKEY> key)
    : key_(std::move(key)), block_size_(EVP_PKEY_get_size(key_.get())) {}

std::optional<RsaKey> RsaKey::Generate(size_t bits) {
  const OpenSslScope openssl;
  if (!openssl) return std::nullopt;
  OpenSslPtr<EVP_PKEY> key(EVP_PKEY_Q_keygen(openssl.context(), nullptr, "RSA", bits));
  if (!key) return std::nullopt;
  return RsaKey(std::move(key));
}

std::optional<RsaKey> RsaKey::FromPem(ByteView text) {
  const OpenSslScope openssl;
  if (!openssl) return std::nullopt;
  const OpenSslPtr<BIO> stream = OpenMemory(text);
  if (!stream) return std::nullopt;
  OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey_ex(stream.get(), nullptr, NoPassPhrase, nullptr,
                                                      openssl.context(), nullptr));
  if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) return std::nullopt;
  return RsaKey(std::move(key));
}

std::optional<SecretBytes> RsaKey::ToPem() const {
  const OpenSslScope openssl;
  if (!openssl) return std::nullopt;
  const OpenSslPtr<BIO> stream(BIO_new(BIO_s_secmem()));
  if (!stream || PEM_write_bio_PrivateKey_ex(stream.get(), get(), nullptr, nullptr, 0, nullptr,
                                             nullptr, openssl.context(), nullptr) != 1) {
    return std::nullopt;
  }
  const ByteView text = WrittenBytes(stream.get());
  return SecretBytes(text.begin(), text.end());
}

std::optional<Bytes> RsaKey::Encrypt(ByteView plaintext) const {
  if (plaintext.size() > block_size_) return std::nullopt;
  return Reversed(Apply<Bytes>(*this, kEncrypt, plaintext));
}

std::optional<SecretBytes> RsaKey::Decrypt(ByteView block) const {
  if (block.size() > block_size_) return std::nullopt;
  Bytes big_endian(block_size_);
  std::copy(block.begin(), block.end(), big_endian.rbegin());
  // From 3.2 on OpenSSL answers bad padding with made-up plaintext. Our callers rely on a failure
  // to tell them that a block was not meant for this key.
  unsigned implicit_rejection = 0;
  const OSSL_PARAM parameters[] = {OSSL_PARAM_uint("implicit-rejection", &implicit_rejection),
                                   OSSL_PARAM_END};
  return Apply<SecretBytes>(*this, kDecrypt, big_endian, parameters);
}

std::optional<Bytes> RsaKey::Sign(Hash& hash) const {
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, const_cast<char*>(hash.name()),
                                       0),
      OSSL_PARAM_END};
  return Reversed(Apply<Bytes>(*this, kSign, hash.Finish(), parameters));
}

}  // namespace qel::platform
