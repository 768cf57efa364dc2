#include "platform/crypto/certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qel::platform {
namespace {

OpenSslPtr<X509> ReadCertificate(const OpenSslScope& openssl, BIO* stream) {
  // Reading into an object of our making ties it to our library context. OpenSSL frees the object
  // on some failures and not on others, and says which through the pointer.
  X509* target = X509_new_ex(openssl.context(), nullptr);
  const bool read =
      target != nullptr && PEM_read_bio_X509(stream, &target, NoPassPhrase, nullptr) != nullptr;
  OpenSslPtr<X509> x509(target);
  return read ? std::move(x509) : nullptr;
}

std::string SubjectOf(const X509* x509) {
  constexpr unsigned long kRfc2253InUtf8 = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  const OpenSslPtr<BIO> stream(BIO_new(BIO_s_mem()));
  if (!stream) return {};
  X509_NAME_print_ex(stream.get(), X509_get_subject_name(x509), 0, kRfc2253InUtf8);
  const ByteView text = WrittenBytes(stream.get());
  return {text.begin(), text.end()};
}

}  // namespace

Certificate::List Certificate::FromPem(ByteView text) {
  const OpenSslScope openssl;
  const OpenSslPtr<BIO> stream = openssl ? OpenMemory(text) : nullptr;
  if (!stream) return {};
  std::optional<RsaKey> key = RsaKey::FromPem(text);
  List certificates;
  while (OpenSslPtr<X509> x509 = ReadCertificate(openssl, stream.get())) {
    auto certificate = std::make_unique<Certificate>(std::move(x509));
    if (key && X509_check_private_key(certificate->get(), key->get()) == 1) {
      certificate->key_.swap(key);
    }
    certificates.push_back(std::move(certificate));
  }
  return certificates;
}

Certificate::Certificate(OpenSslPtr<X509> x509)
    : CERT_CONTEXT(),
      x509_(std::move(x509)),
      der_(ToDer(i2d_X509, get())),
      subject_(SubjectOf(get())) {
  pbCertEncoded = der_.data();
  cbCertEncoded = static_cast<uint32_t>(der_.size());
  subject = subject_.c_str();
}

bool Certificate::AllowsCodeSigning() const {
  // Without the extension OpenSSL reports every usage.
  const OpenSslScope openssl;
  return openssl && (X509_get_extended_key_usage(get()) & XKU_CODE_SIGN) != 0;
}

}  // namespace qel::platform
