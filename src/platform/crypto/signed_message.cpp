#include "platform/crypto/signed_message.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace qel::platform {
namespace {

OpenSslPtr<EVP_MD> FetchDigest(const OpenSslScope& openssl, const char* oid) {
  int id = oid != nullptr ? OBJ_txt2nid(oid) : NID_undef;
  if (id == NID_undef) return nullptr;
  // Turns a signature algorithm into its hash and leaves anything else alone.
  OBJ_find_sigid_algs(id, &id, nullptr);
  return OpenSslPtr<EVP_MD>(EVP_MD_fetch(openssl.context(), OBJ_nid2sn(id), nullptr));
}

int FlagsOf(const SigningOptions& options) {
  int flags = PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_NOATTR;
  if (options.detached) flags |= PKCS7_DETACHED;
  if (options.chain || !options.include_signer) flags |= PKCS7_NOCERTS;
  return flags;
}

bool AddCertificates(PKCS7* message, const CertificateChain& chain) {
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    if (PKCS7_add_certificate(message, sk_X509_value(chain.get(), i)) != 1) return false;
  }
  return true;
}

}  // namespace

std::optional<Bytes> SignMessage(ByteView content, const Certificate& signer,
                                 const SigningOptions& options) {
  const OpenSslScope openssl;
  const RsaKey* key = signer.private_key();
  if (!openssl || key == nullptr) return std::nullopt;
  const int flags = FlagsOf(options);
  const OpenSslPtr<EVP_MD> digest = FetchDigest(openssl, options.hash_oid);
  const OpenSslPtr<BIO> stream = OpenMemory(content);
  const OpenSslPtr<PKCS7> message(
      PKCS7_sign_ex(nullptr, nullptr, nullptr, nullptr, flags, openssl.context(), nullptr));
  if (!digest || !stream || !message ||
      !PKCS7_sign_add_signer(message.get(), signer.get(), key->get(), digest.get(), flags) ||
      !AddCertificates(message.get(), options.chain) ||
      PKCS7_final(message.get(), stream.get(), flags) != 1) {
    return std::nullopt;
  }
  Bytes der = ToDer(i2d_PKCS7, message.get());
  if (der.empty()) return std::nullopt;
  return der;
}

}  // namespace qel::platform
