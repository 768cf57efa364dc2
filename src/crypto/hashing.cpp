#include <qeldiag/crypto/crx.h>

#include <memory>

#include "crypto/handles.h"
#include "crypto/operation.h"
#include "platform/crypto/hash.h"

namespace qel::crypto {
namespace {

using platform::Hash;

constexpr char kCannotHash[] = "Unable to hash the data";

std::optional<Hash> CreateHash(HCRYPTPROV provider, ALG_ID algorithm) {
  return provider != 0 ? Hash::Create(algorithm) : std::nullopt;
}

Outcome DeliverValue(Hash& hash, Output& output) {
  const ByteView value = hash.Finish();
  return !value.empty() && output.DeliverCopy(value) ? Succeeded() : Failed(kCannotHash);
}

}  // namespace
}  // namespace qel::crypto

using namespace qel::crypto;

int CRX_Hash(HCRYPTPROV provider, const unsigned char* data, unsigned int length, ALG_ID algorithm,
             unsigned char** out, unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    std::optional<Hash> hash = CreateHash(provider, algorithm);
    if (!input || !hash || !hash->Update(*input)) return Failed(kCannotHash);
    return DeliverValue(*hash, output);
  });
}

HCRYPTHASH CRX_OpenHash(HCRYPTPROV provider, ALG_ID algorithm) {
  HCRYPTHASH handle = 0;
  Traced([&] {
    std::optional<Hash> hash = CreateHash(provider, algorithm);
    if (!hash) return Failed("Unable to create hash object");
    handle = reinterpret_cast<HCRYPTHASH>(new Hash(std::move(*hash)));
    return Succeeded();
  });
  return handle;
}

int CRX_UpdateHash(HCRYPTHASH hash, const unsigned char* data, unsigned int length) {
  return Traced([&] {
    const std::optional<ByteView> input = Input(data, length);
    if (hash == 0 || !input || !HashOf(hash)->Update(*input)) {
      return Failed("Unable to update hash object");
    }
    return Succeeded();
  });
}

int CRX_CloseHash(HCRYPTHASH hash, unsigned char** out, unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::unique_ptr<Hash> owned(HashOf(hash));
    return owned ? DeliverValue(*owned, output) : Failed(kCannotHash);
  });
}
