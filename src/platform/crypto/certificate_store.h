#pragma once

#include <string_view>

#include "platform/crypto/certificate.h"
#include "platform/crypto/openssl.h"
#include "platform/result.h"

namespace qel::platform {

// What stands behind an HCERTSTORE: the certificates of a folder of PEM files, in the order of the
// files' names.
struct CertificateStore {
  // The name ignores ASCII case. A store that has no folder is empty, and a file that cannot be
  // read is passed over.
  static Result<CertificateStore> Open(std::string_view name);

  Certificate::List certificates;
};

// A certificate followed by its issuers.
using CertificateChain = OpenSslPtr<stack_st_X509>;

// Follows the issuers as far as the user's stores have them; it does not judge trust. Null on
// failure.
CertificateChain BuildChain(const Certificate& certificate);

}  // namespace qel::platform
