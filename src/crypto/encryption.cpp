// Envelopes and bare symmetric encryption. An envelope is the 32-bit length of a key blob, the
// blob, the ciphertext and, if one was asked for, the plaintext's hash.
#include <qeldiag/crypto/crx.h>

#include <algorithm>

#include "crypto/handles.h"
#include "crypto/operation.h"
#include "platform/byte_order.h"
#include "platform/crypto/session_key.h"

namespace qel::crypto {
namespace {

using platform::Hash;
using platform::Provider;
using platform::RsaKey;
using platform::SessionKey;

constexpr size_t kLengthFieldSize = sizeof(uint32_t);

constexpr char kNoUserKey[] = "Unable to get user key";
constexpr char kCannotEncrypt[] = "Unable to encrypt";

// The result of one CRX_ function that another goes on with.
struct Intermediate {
  Intermediate() = default;
  Intermediate(const Intermediate&) = delete;
  Intermediate& operator=(const Intermediate&) = delete;
  ~Intermediate() { std::free(block); }

  uint8_t* block = nullptr;
  unsigned length = 0;
};

// Finds the provider's exchange key, or creates it on first use.
Outcome ObtainExchangeKey(Provider* provider, const RsaKey*& key) {
  if (provider == nullptr) return Failed(kNoUserKey);
  platform::Result<const RsaKey*> found = provider->FindExchangeKey();
  if (found.error() == ENOKEY) {
    found = provider->CreateExchangeKey();
    if (!found.ok()) return Failed("Unable to create exchange key");
  }
  if (!found.ok()) return Failed(kNoUserKey);
  key = *found;
  return Succeeded();
}

Outcome Seal(Provider* provider, ByteView plaintext, ALG_ID session_algorithm,
             ALG_ID hash_algorithm, Output& output) {
  const RsaKey* exchange_key = nullptr;
  if (const Outcome got = ObtainExchangeKey(provider, exchange_key); !got.ok) return got;
  const std::optional<SessionKey> key = SessionKey::Generate(session_algorithm, 0);
  if (!key) return Failed(kNoUserKey);
  const std::optional<platform::Bytes> blob = key->Wrap(*exchange_key);
  if (!blob) return Failed("Unable to export user key");

  std::optional<Hash> hash = Hash::Create(hash_algorithm);
  if (!hash && hash_algorithm != 0) return Failed("Unable to create hash object");
  const ByteView hash_value = hash ? hash->FinishWith(plaintext) : ByteView();
  if (hash && hash_value.empty()) return Failed(kCannotEncrypt);

  const size_t ciphertext_size = key->CiphertextSize(plaintext.size());
  const size_t size = kLengthFieldSize + blob->size() + ciphertext_size + hash_value.size();
  uint8_t* envelope = output.Allocate(size);
  if (envelope == nullptr) return Failed(kCannotEncrypt);
  platform::StoreLittle<uint32_t>(envelope, static_cast<uint32_t>(blob->size()));
  uint8_t* ciphertext = std::copy(blob->begin(), blob->end(), envelope + kLengthFieldSize);
  if (!key->Encrypt(plaintext, ciphertext)) return Failed(kCannotEncrypt);
  std::copy(hash_value.begin(), hash_value.end(), ciphertext + ciphertext_size);
  output.Deliver(size);
  return Succeeded();
}

std::optional<ByteView> KeyBlobOf(ByteView envelope) {
  if (envelope.size() < kLengthFieldSize) return std::nullopt;
  const size_t size = platform::LoadLittle<uint32_t>(envelope.data());
  if (size > envelope.size() - kLengthFieldSize) return std::nullopt;
  return envelope.subspan(kLengthFieldSize, size);
}

std::optional<SessionKey> ImportKey(Provider* provider, ByteView blob) {
  if (provider == nullptr) return std::nullopt;
  const platform::Result<const RsaKey*> exchange_key = provider->FindExchangeKey();
  return exchange_key.ok() ? SessionKey::Unwrap(blob, **exchange_key) : std::nullopt;
}

Outcome Open(Provider* provider, ByteView envelope, ALG_ID hash_algorithm, Output& output) {
  const std::optional<ByteView> blob = KeyBlobOf(envelope);
  if (!blob) return Failed("Buffer Size");
  const std::optional<SessionKey> key = ImportKey(provider, *blob);
  if (!key) return Failed("Unable to import key");
  const ByteView body = envelope.subspan(kLengthFieldSize + blob->size());

  std::optional<Hash> hash = Hash::Create(hash_algorithm);
  if (!hash && hash_algorithm != 0) return Failed("Unable to create hash");
  const bool hashed = hash && body.size() >= hash->size();
  if (hash && !hashed) Note("Try it without hash");
  const ByteView stored_hash = body.last(hashed ? hash->size() : 0);
  const ByteView ciphertext = body.first(body.size() - stored_hash.size());

  uint8_t* plaintext = output.Allocate(ciphertext.size());
  if (plaintext == nullptr) return Failed("Memory");
  const std::optional<size_t> size = ciphertext.empty() ? 0 : key->Decrypt(ciphertext, plaintext);
  if (!size) return Failed("Decrypt");
  output.Deliver(*size);
  if (hashed && !std::ranges::equal(hash->FinishWith({plaintext, *size}), stored_hash)) {
    return Failed();
  }
  return Succeeded();
}

Outcome EncryptBare(const SessionKey& key, std::optional<ByteView> plaintext, Output& output) {
  if (!plaintext) return Failed(kCannotEncrypt);
  const size_t size = key.CiphertextSize(plaintext->size());
  uint8_t* ciphertext = output.Allocate(size);
  if (ciphertext == nullptr || !key.Encrypt(*plaintext, ciphertext)) return Failed(kCannotEncrypt);
  output.Deliver(size);
  return Succeeded();
}

}  // namespace
}  // namespace qel::crypto

using namespace qel::crypto;

int CRX_Encrypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                unsigned char** out, unsigned int* out_length, int raw, ALG_ID session_algorithm,
                ALG_ID hash_algorithm) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    if (!input) return Failed(kCannotEncrypt);
    const auto seal = [&](Output& target) {
      return Seal(ProviderOf(provider), *input, session_algorithm, hash_algorithm, target);
    };
    if (raw != 0) return seal(output);

    Intermediate envelope;
    Output inner(&envelope.block, &envelope.length);
    if (const Outcome sealed = seal(inner); !sealed.ok) return sealed;
    CRX_BASE64_Encode(envelope.block, envelope.length, out, out_length, 0);
    return output.delivered() ? Succeeded() : Failed(kCannotEncrypt);
  });
}

int CRX_Decrypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                unsigned char** out, unsigned int* out_length, int raw,
                ALG_ID /*session_algorithm*/, ALG_ID hash_algorithm) {
  return Traced([&] {
    Output output(out, out_length);
    ByteView envelope = Input(data, length).value_or(ByteView());
    Intermediate decoded;
    if (raw == 0) {
      CRX_BASE64_Decode(envelope.data(), envelope.size(), &decoded.block, &decoded.length);
      if (decoded.block == nullptr) return Failed("Memory");
      envelope = {decoded.block, decoded.length};
    }
    return Open(ProviderOf(provider), envelope, hash_algorithm, output);
  });
}

int CRX_Crypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
              unsigned char** out, unsigned int* out_length, ALG_ID algorithm, HCRYPTHASH base_hash,
              unsigned int key_bits) {
  return Traced([&] {
    Output output(out, out_length);
    if (algorithm == CRX_ALG_BASE64_ENCODE) {
      CRX_BASE64_Encode(data, length, out, out_length, 0);
      return output.delivered() ? Succeeded() : Failed();
    }
    if (algorithm == CRX_ALG_BASE64_DECODE) {
      CRX_BASE64_Decode(data, length, out, out_length);
      return output.delivered() ? Succeeded() : Failed();
    }

    std::optional<SessionKey> key;
    if (base_hash != 0) {
      if (provider != 0) key = SessionKey::Derive(algorithm, key_bits, *HashOf(base_hash));
      if (!key) return Failed("Unable to get key");
    } else {
      const RsaKey* unused = nullptr;
      if (const Outcome got = ObtainExchangeKey(ProviderOf(provider), unused); !got.ok) return got;
      key = SessionKey::Generate(algorithm, key_bits);
      if (!key) return Failed(kNoUserKey);
    }
    return EncryptBare(*key, Input(data, length), output);
  });
}
