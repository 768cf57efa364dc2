#include "platform/crypto/openssl.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>

namespace qel::platform {
namespace {

// OpenSSL would put its clean-up on the exit list when it starts, and so be gone before a host's
// static destructors and our own exit routine run. If we are the first to use it, it is told not
// to. If the host was, this is how we learn that the clean-up has run.
bool IsRunning() { return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1; }

OSSL_LIB_CTX* CreateContext() {
  OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
  if (context == nullptr) return nullptr;
  // A provider that is not installed shows later, as algorithms that are unknown.
  ERR_set_mark();
  OSSL_PROVIDER_load(context, "default");
  OSSL_PROVIDER_load(context, "legacy");
  ERR_pop_to_mark();
  return context;
}

OSSL_LIB_CTX* Context() {
  static OSSL_LIB_CTX* const context = CreateContext();
  return context;
}

template <class T, class R>
void Free(R (*release)(T*), T* object) {
  if (IsRunning()) release(object);
}

}  // namespace

OpenSslScope::OpenSslScope() : context_(IsRunning() ? Context() : nullptr) {
  if (context_ != nullptr) ERR_set_mark();
}

OpenSslScope::~OpenSslScope() {
  if (context_ != nullptr) ERR_pop_to_mark();
}

void OpenSslFree::operator()(BIO* object) const { Free(BIO_free, object); }
void OpenSslFree::operator()(EVP_CIPHER_CTX* object) const { Free(EVP_CIPHER_CTX_free, object); }
void OpenSslFree::operator()(EVP_CIPHER* object) const { Free(EVP_CIPHER_free, object); }
void OpenSslFree::operator()(EVP_MD_CTX* object) const { Free(EVP_MD_CTX_free, object); }
void OpenSslFree::operator()(EVP_MD* object) const { Free(EVP_MD_free, object); }
void OpenSslFree::operator()(EVP_PKEY_CTX* object) const { Free(EVP_PKEY_CTX_free, object); }
void OpenSslFree::operator()(EVP_PKEY* object) const { Free(EVP_PKEY_free, object); }
void OpenSslFree::operator()(PKCS7* object) const { Free(PKCS7_free, object); }
void OpenSslFree::operator()(X509* object) const { Free(X509_free, object); }

void OpenSslFree::operator()(stack_st_X509* object) const {
  if (IsRunning()) sk_X509_pop_free(object, X509_free);
}

OpenSslPtr<BIO> OpenMemory(ByteView bytes) {
  if (bytes.size() > INT_MAX) return nullptr;
  if (bytes.empty()) return OpenSslPtr<BIO>(BIO_new_mem_buf("", 0));
  return OpenSslPtr<BIO>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

ByteView WrittenBytes(BIO* memory) {
  uint8_t* bytes = nullptr;
  const long size = BIO_get_mem_data(memory, &bytes);
  return {bytes, static_cast<size_t>(size)};
}

}  // namespace qel::platform
