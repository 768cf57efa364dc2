#include "platform/crypto/hash.h"

#include <openssl/evp.h>

namespace qel::platform {
namespace {

const char* NameOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD4:
      return "MD4";
    case CALG_MD5:
      return "MD5";
    case CALG_SHA1:
      return "SHA1";
    case CALG_SHA_256:
      return "SHA256";
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<Hash> Hash::Create(ALG_ID algorithm) {
  const OpenSslScope openssl;
  const char* name = NameOf(algorithm);
  if (!openssl || name == nullptr) return std::nullopt;
  const OpenSslPtr<EVP_MD> digest(EVP_MD_fetch(openssl.context(), name, nullptr));
  OpenSslPtr<EVP_MD_CTX> state(EVP_MD_CTX_new());
  if (!digest || !state || EVP_DigestInit_ex2(state.get(), digest.get(), nullptr) != 1) {
    return std::nullopt;
  }
  return Hash(algorithm, name, std::move(state), EVP_MD_get_size(digest.get()));
}

bool Hash::Update(ByteView data) {
  const OpenSslScope openssl;
  return openssl && state_ && EVP_DigestUpdate(state_.get(), data.data(), data.size()) == 1;
}

ByteView Hash::Finish() {
  if (state_) {
    const OpenSslScope openssl;
    if (!openssl || EVP_DigestFinal_ex(state_.get(), value_.data(), nullptr) != 1) return {};
    state_.reset();
  }
  return value_;
}

}  // namespace qel::platform
