#pragma once

#include <qeldiag/platform/crypto_types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/crypto/openssl.h"
#include "platform/crypto/rsa_key.h"

namespace qel::platform {

// What stands behind a PCCERT_CONTEXT. It never changes, so threads may share it.
class Certificate : public CERT_CONTEXT {
 public:
  using List = std::vector<std::unique_ptr<Certificate>>;

  // The certificates of a PEM text, up to the first damaged one. The text's private key goes to the
  // one that it matches.
  static List FromPem(ByteView text);

  static const Certificate* From(PCCERT_CONTEXT context) {
    return static_cast<const Certificate*>(context);
  }

  explicit Certificate(OpenSslPtr<x509_st> x509);
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  x509_st* get() const { return x509_.get(); }
  // Null when it is not at hand.
  const RsaKey* private_key() const { return key_ ? &*key_ : nullptr; }

  // False only when the certificate lists its extended key usages and that one is not among them.
  bool AllowsCodeSigning() const;

 private:
  OpenSslPtr<x509_st> x509_;
  Bytes der_;
  std::string subject_;
  std::optional<RsaKey> key_;
};

}  // namespace qel::platform
