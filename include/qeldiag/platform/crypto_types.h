// The handles and algorithm identifiers of the crypto services (qeldiag/crypto/crx.h).
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>

// 0 or null means none.
using HCRYPTPROV = uintptr_t;
using HCRYPTHASH = uintptr_t;
using HCERTSTORE = void*;

using ALG_ID = uint32_t;

inline constexpr ALG_ID CALG_MD2 = 0x8001;  // Not provided: it fails like an unknown algorithm.
inline constexpr ALG_ID CALG_MD4 = 0x8002;
inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;

inline constexpr ALG_ID CALG_DES = 0x6601;
inline constexpr ALG_ID CALG_RC2 = 0x6602;
inline constexpr ALG_ID CALG_3DES = 0x6603;
inline constexpr ALG_ID CALG_3DES_112 = 0x6609;
inline constexpr ALG_ID CALG_RC4 = 0x6801;

// Names the wrapping key in a key blob.
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;

// A certificate of a store. Only the library makes these: a copy is not a certificate.
struct CERT_CONTEXT {
  const unsigned char* pbCertEncoded;  // DER.
  uint32_t cbCertEncoded;
  const char* subject;  // UTF-8, written as in RFC 2253: "CN=Signer,O=Example".
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The store's certificate of that index, counted from 0, or null past the last. It belongs to the
// store and lives until the store is released. Any thread may call this.
extern "C" QEL_API PCCERT_CONTEXT QelGetStoreCertificate(HCERTSTORE store, unsigned int index);
