#pragma once

#include <optional>

#include "platform/crypto/bytes.h"
#include "platform/crypto/certificate.h"
#include "platform/crypto/certificate_store.h"

namespace qel::platform {

struct SigningOptions {
  const char* hash_oid = nullptr;  // Of a hash, or of that hash with RSA.
  bool detached = false;
  bool include_signer = false;
  CertificateChain chain;  // If there is one, it travels in place of the signer's certificate.
};

// A PKCS#7 SignedData message in DER, with one signer and no attributes. The content is shorter
// than 2 GiB.
std::optional<Bytes> SignMessage(ByteView content, const Certificate& signer,
                                 const SigningOptions& options);

}  // namespace qel::platform
