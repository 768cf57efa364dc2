// Our footing on OpenSSL. Its types are only named here, so that the layers above can include this
// corner's headers without seeing OpenSSL's.
#pragma once

#include <algorithm>
#include <memory>

#include "platform/crypto/bytes.h"

struct bio_st;
struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct evp_md_ctx_st;
struct evp_md_st;
struct evp_pkey_ctx_st;
struct evp_pkey_st;
struct ossl_lib_ctx_st;
struct pkcs7_st;
struct stack_st_X509;
struct x509_st;

namespace qel::platform {

// Stands around every use of OpenSSL. The first one starts it, and each takes what was reported
// during its life off the thread's error queue, which is the host's too.
class OpenSslScope {
 public:
  OpenSslScope();
  OpenSslScope(const OpenSslScope&) = delete;
  OpenSslScope& operator=(const OpenSslScope&) = delete;
  ~OpenSslScope();

  // False when OpenSSL did not start, or the process is exiting and it has been shut down. Nothing
  // of it may be called then.
  explicit operator bool() const { return context_ != nullptr; }

  // Our own library context: the legacy algorithms that we load stay out of the host's.
  ossl_lib_ctx_st* context() const { return context_; }

 private:
  ossl_lib_ctx_st* context_;
};

// Needs no scope: once OpenSSL has been shut down, the object is left to the end of the process.
struct OpenSslFree {
  void operator()(bio_st* object) const;
  void operator()(evp_cipher_ctx_st* object) const;
  void operator()(evp_cipher_st* object) const;
  void operator()(evp_md_ctx_st* object) const;
  void operator()(evp_md_st* object) const;
  void operator()(evp_pkey_ctx_st* object) const;
  void operator()(evp_pkey_st* object) const;
  void operator()(pkcs7_st* object) const;
  void operator()(stack_st_X509* object) const;  // With one reference to each element.
  void operator()(x509_st* object) const;
};

template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// A stream that reads `bytes` in place; null for 2 GiB or more.
OpenSslPtr<bio_st> OpenMemory(ByteView bytes);
// What has been written to a memory stream.
ByteView WrittenBytes(bio_st* memory);

// The DER encoding of one of OpenSSL's objects, given its i2d_ function; empty on failure.
template <class T>
Bytes ToDer(int (*encode)(const T*, uint8_t**), const T* object) {
  Bytes der(std::max(encode(object, nullptr), 0));
  uint8_t* end = der.data();
  if (der.empty() || encode(object, &end) <= 0) return {};
  return der;
}

// The pass-phrase callback for reading PEM. Without one OpenSSL would ask at the terminal.
inline int NoPassPhrase(char*, int, int, void*) { return -1; }

}  // namespace qel::platform
