#include "platform/crypto/session_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "platform/byte_order.h"

namespace qel::platform {

// Sizes are in bytes.
struct Cipher {
  ALG_ID algorithm;
  const char* name;
  size_t block_size;
  size_t shortest_key;
  size_t longest_key;  // Also the default.

  bool TakesKeyOf(size_t size) const { return size >= shortest_key && size <= longest_key; }
};

namespace {

constexpr Cipher kCiphers[] = {
    {CALG_RC4, "RC4", 1, 5, 16},
    {CALG_RC2, "RC2-CBC", 8, 5, 16},
    {CALG_DES, "DES-CBC", 8, 8, 8},
    {CALG_3DES_112, "DES-EDE-CBC", 8, 16, 16},
    {CALG_3DES, "DES-EDE3-CBC", 8, 24, 24},
};

// A 40-bit key is used with eleven zero bytes of salt behind it.
constexpr size_t kSaltedKeySize = 5;
constexpr size_t kSizeWithSalt = 16;

// A SIMPLEBLOB starts with its type, its version and two reserved bytes.
constexpr uint8_t kBlobType = 1;
constexpr uint8_t kBlobVersion = 2;
constexpr size_t kBlobCipherOffset = 4;
constexpr size_t kBlobWrapperOffset = 8;
constexpr size_t kBlobHeaderSize = 12;

// OpenSSL counts the bytes of one step in an int.
constexpr size_t kLargestStep = size_t{1} << 30;

const Cipher* FindCipher(ALG_ID algorithm) {
  for (const Cipher& cipher : kCiphers) {
    if (cipher.algorithm == algorithm) return &cipher;
  }
  return nullptr;
}

// In bytes; 0 when the cipher has no key of that many bits.
size_t KeySize(const Cipher* cipher, unsigned bits) {
  if (cipher == nullptr) return 0;
  // The DES family's lengths are usually given without the parity bit of each byte.
  const bool has_parity = cipher->shortest_key == cipher->longest_key;
  if (bits == 0 || (has_parity && bits == cipher->longest_key * 7)) return cipher->longest_key;
  return bits % 8 == 0 && cipher->TakesKeyOf(bits / 8) ? bits / 8 : 0;
}

// The hashes of two 64-byte pads, each mixed with the value; empty on failure.
SecretBytes Stretch(ALG_ID hash_algorithm, ByteView value) {
  constexpr size_t kPadSize = 64;
  SecretBytes stretched;
  for (const uint8_t filler : {0x36, 0x5C}) {
    SecretBytes pad(kPadSize, filler);
    for (size_t i = 0; i < value.size(); ++i) pad[i] ^= value[i];
    std::optional<Hash> hash = Hash::Create(hash_algorithm);
    const ByteView half = hash ? hash->FinishWith(pad) : ByteView();
    if (half.empty()) return {};
    stretched.insert(stretched.end(), half.begin(), half.end());
  }
  return stretched;
}

}  // namespace

std::optional<SessionKey> SessionKey::Generate(ALG_ID algorithm, unsigned bits) {
  const OpenSslScope openssl;
  const Cipher* cipher = FindCipher(algorithm);
  SecretBytes key(KeySize(cipher, bits));
  if (!openssl || key.empty() ||
      RAND_priv_bytes_ex(openssl.context(), key.data(), key.size(), 0) != 1) {
    return std::nullopt;
  }
  return SessionKey(*cipher, std::move(key));
}

std::optional<SessionKey> SessionKey::Derive(ALG_ID algorithm, unsigned bits, Hash& base) {
  const Cipher* cipher = FindCipher(algorithm);
  const size_t size = KeySize(cipher, bits);
  if (size == 0) return std::nullopt;
  const ByteView value = base.Finish();
  if (value.empty()) return std::nullopt;
  // Only a 3DES key can be longer than the value.
  SecretBytes key = size > value.size() ? Stretch(base.algorithm(), value)
                                        : SecretBytes(value.begin(), value.end());
  if (key.size() < size) return std::nullopt;
  key.resize(size);
  return SessionKey(*cipher, std::move(key));
}

std::optional<SessionKey> SessionKey::Unwrap(ByteView blob, const RsaKey& exchange_key) {
  if (blob.size() != kBlobHeaderSize + exchange_key.block_size() || blob[0] != kBlobType ||
      blob[1] != kBlobVersion || LoadLittle<ALG_ID>(&blob[kBlobWrapperOffset]) != CALG_RSA_KEYX) {
    return std::nullopt;
  }
  const Cipher* cipher = FindCipher(LoadLittle<ALG_ID>(&blob[kBlobCipherOffset]));
  if (cipher == nullptr) return std::nullopt;
  std::optional<SecretBytes> key = exchange_key.Decrypt(blob.subspan(kBlobHeaderSize));
  if (!key || !cipher->TakesKeyOf(key->size())) return std::nullopt;
  return SessionKey(*cipher, std::move(*key));
}

std::optional<Bytes> SessionKey::Wrap(const RsaKey& exchange_key) const {
  const std::optional<Bytes> block = exchange_key.Encrypt(key_);
  if (!block) return std::nullopt;
  Bytes blob(kBlobHeaderSize + block->size());
  blob[0] = kBlobType;
  blob[1] = kBlobVersion;
  StoreLittle<ALG_ID>(&blob[kBlobCipherOffset], cipher_->algorithm);
  StoreLittle<ALG_ID>(&blob[kBlobWrapperOffset], CALG_RSA_KEYX);
  std::copy(block->begin(), block->end(), &blob[kBlobHeaderSize]);
  return blob;
}

size_t SessionKey::CiphertextSize(size_t plaintext_size) const {
  const size_t block = cipher_->block_size;
  return block == 1 ? plaintext_size : (plaintext_size / block + 1) * block;
}

bool SessionKey::Encrypt(ByteView plaintext, uint8_t* out) const {
  return Run(kEncrypt, plaintext, out).has_value();
}

std::optional<size_t> SessionKey::Decrypt(ByteView ciphertext, uint8_t* out) const {
  return Run(kDecrypt, ciphertext, out);
}

OpenSslPtr<EVP_CIPHER_CTX> SessionKey::Start(const OpenSslScope& openssl,
                                             Direction direction) const {
  SecretBytes key = key_;
  if (key.size() == kSaltedKeySize) key.resize(kSizeWithSalt);
  size_t key_size = key.size();
  size_t effective_bits = key_.size() * 8;  // Ciphers other than RC2 ignore it.
  const OSSL_PARAM lengths[] = {OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, &key_size),
                                OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &effective_bits),
                                OSSL_PARAM_END};
  const uint8_t zero_vector[EVP_MAX_IV_LENGTH] = {};

  const OpenSslPtr<EVP_CIPHER> cipher(EVP_CIPHER_fetch(openssl.context(), cipher_->name, nullptr));
  OpenSslPtr<EVP_CIPHER_CTX> state(EVP_CIPHER_CTX_new());
  // Two steps, because the lengths must be known before the key is scheduled.
  if (!cipher || !state ||
      EVP_CipherInit_ex2(state.get(), cipher.get(), nullptr, nullptr, direction, lengths) != 1 ||
      EVP_CipherInit_ex2(state.get(), nullptr, key.data(), zero_vector, direction, nullptr) != 1) {
    return nullptr;
  }
  return state;
}

std::optional<size_t> SessionKey::Run(Direction direction, ByteView input, uint8_t* out) const {
  const OpenSslScope openssl;
  const OpenSslPtr<EVP_CIPHER_CTX> state = openssl ? Start(openssl, direction) : nullptr;
  if (!state) return std::nullopt;
  size_t total = 0;
  int written = 0;
  while (!input.empty()) {
    const int step = static_cast<int>(std::min(input.size(), kLargestStep));
    if (EVP_CipherUpdate(state.get(), out + total, &written, input.data(), step) != 1) {
      return std::nullopt;
    }
    total += written;
    input = input.subspan(step);
  }
  if (EVP_CipherFinal_ex(state.get(), out + total, &written) != 1) return std::nullopt;
  return total + written;
}

}  // namespace qel::platform
