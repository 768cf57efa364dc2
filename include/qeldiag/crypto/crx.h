// The crypto services: envelope encryption, hashing, Base64 and signing. docs/crypto.md is the
// guide. The ciphers and most of the hashes are legacy algorithms, kept for the formats' sake.
//
// An int result is 1 for success and 0 for failure, and nothing throws. A result in bytes is a new
// block, stored through `out` with its length in `out_length`, that the caller frees with
// CRX_FreeData; after a failure they are null and 0. Threads may share providers, stores and
// certificates; a hash handle serves one thread at a time.
#pragma once

#include <qeldiag/platform/crypto_types.h>
#include <qeldiag/platform/export.h>

#include <cstdint>

// `module` is always "CRX"; `file` and `line` tell where the library wrote the text.
using CRX_LogFunction = void (*)(const char* module, const char* file, int line, const char* text);

// For CRX_Crypt, in place of a cipher.
inline constexpr ALG_ID CRX_ALG_BASE64_ENCODE = 0xFFFFFFFE;
inline constexpr ALG_ID CRX_ALG_BASE64_DECODE = 0xFFFFFFFF;

struct CRX_SIGN_PARAMS {
  PCCERT_CONTEXT certificate;    // The signer's, with its private key.
  ALG_ID hash_algorithm;         // CALG_MD4, CALG_MD5 or CALG_SHA1.
  uint32_t detached;             // Not 0: the message does not hold the content.
  uint32_t include_certificate;  // Not 0: it holds the signer's certificate.
  uint32_t include_chain;        // Not 0: it holds that certificate and its issuers'.
};

extern "C" {

// The error sink gets a line that describes a failure. The log sink gets " - START", an operation's
// notes, and " - END (SUCCESS)" or " - END (FAILED)". Null silences a sink. Both are called on the
// thread that does the work, and may be replaced at any time.
QEL_API void CRX_SetLogErrorFunction(CRX_LogFunction sink);
QEL_API void CRX_SetLogLogFunction(CRX_LogFunction sink);

// Null is allowed.
QEL_API void CRX_FreeData(void* block);

// The provider of that name (null for the default) over the user's key container; 0 when the name
// is unknown or the container damaged. Where no container can be kept, the provider's key lives
// only as long as the handle.
QEL_API HCRYPTPROV CRX_GetProvider(const char* name);
QEL_API void CRX_ReleaseProvider(HCRYPTPROV provider);

// The user's certificate store of that name (u"My", u"CA", u"Root", ...), as it is now; null on
// failure. QelGetStoreCertificate lists it. Releasing it ends the life of its certificates.
QEL_API HCERTSTORE CRX_GetStore(const char16_t* name);
QEL_API void CRX_ReleaseStore(HCERTSTORE store);

// Sets the machine's registry value "CheckInfo", if its key exists and the caller may write there.
// Only the exit trace tells whether that was so.
QEL_API void CRX_DisableAlgorithmPermissionCheck();

// Encrypts under a fresh session key into an envelope that only the provider's key container opens.
// A `hash_algorithm` other than 0 appends the data's hash. With `raw` 0 the result is Base64 text
// whose length counts its NUL.
QEL_API int CRX_Encrypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                        unsigned char** out, unsigned int* out_length, int raw,
                        ALG_ID session_algorithm, ALG_ID hash_algorithm);

// Opens an envelope, given the `raw` and `hash_algorithm` it was made with; it names its session
// algorithm itself. When only the hash differs, the result is 0 and the caller still gets, and
// frees, the decrypted bytes.
QEL_API int CRX_Decrypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                        unsigned char** out, unsigned int* out_length, int raw,
                        ALG_ID session_algorithm, ALG_ID hash_algorithm);

// Encrypts into bare ciphertext under a key of `key_bits` (0 for the cipher's default). The key is
// derived from `base_hash`, which takes no more data afterwards; with `base_hash` 0 it is random
// and thrown away. The two CRX_ALG_BASE64_ values convert instead, and need no provider.
QEL_API int CRX_Crypt(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                      unsigned char** out, unsigned int* out_length, ALG_ID algorithm,
                      HCRYPTHASH base_hash, unsigned int key_bits);

QEL_API int CRX_Hash(HCRYPTPROV provider, const unsigned char* data, unsigned int length,
                     ALG_ID algorithm, unsigned char** out, unsigned int* out_length);

// Hashing in steps. Opening gives 0 on failure; closing destroys the handle whatever its result.
QEL_API HCRYPTHASH CRX_OpenHash(HCRYPTPROV provider, ALG_ID algorithm);
QEL_API int CRX_UpdateHash(HCRYPTHASH hash, const unsigned char* data, unsigned int length);
QEL_API int CRX_CloseHash(HCRYPTHASH hash, unsigned char** out, unsigned int* out_length);

// The text ends in a NUL that its length counts. With `line_breaks` not 0 it comes in lines of 64
// characters, each ended by CR LF. In both directions a null block means that memory ran out.
QEL_API void CRX_BASE64_Encode(const unsigned char* data, unsigned int length, unsigned char** out,
                               unsigned int* out_length, int line_breaks);
// Skips every byte that is not of the alphabet, "=" included.
QEL_API void CRX_BASE64_Decode(const unsigned char* text, unsigned int length, unsigned char** out,
                               unsigned int* out_length);

// Bytes to the DER encoding of an ASN.1 OCTET STRING, and back.
QEL_API int CRX_OctetStringToBER(const unsigned char* data, unsigned int length,
                                 unsigned char** out, unsigned int* out_length);
QEL_API int CRX_BERToOctetString(const unsigned char* der, unsigned int length, unsigned char** out,
                                 unsigned int* out_length);

// Whether the certificate may sign code and its private key is at hand.
QEL_API int CRX_IsDigitalID(PCCERT_CONTEXT certificate);

// A PKCS#7 signed message in DER. Null `data` is empty content; a null `out` asks for the size
// only.
QEL_API int CRX_SignData(const char* data, unsigned int length, const CRX_SIGN_PARAMS* params,
                         unsigned char** out, unsigned int* out_length);

// The same over a file of less than 2 GiB, named in the ANSI code page. With a null `out` the file
// is not read: the result is 0, and `out_length` the size of a message over 22 bytes.
QEL_API int CRX_SignFile(const char* file_name, const CRX_SIGN_PARAMS* params, unsigned char** out,
                         unsigned int* out_length);

// A bare PKCS#1 v1.5 signature over the data's hash, least significant byte first.
QEL_API int CRX_SignHashData(const unsigned char* data, unsigned int length,
                             PCCERT_CONTEXT certificate, unsigned char** out,
                             unsigned int* out_length, ALG_ID hash_algorithm);

// One PKCS#1 v1.5 block, least significant byte first, under the certificate's key pair; both need
// its private key. The plaintext is at least 11 bytes shorter than the key.
QEL_API int CRX_SignEncryptData(const unsigned char* data, unsigned int length,
                                PCCERT_CONTEXT certificate, unsigned char** out,
                                unsigned int* out_length);
QEL_API int CRX_SignDecryptData(const unsigned char* data, unsigned int length,
                                PCCERT_CONTEXT certificate, unsigned char** out,
                                unsigned int* out_length);

}  // extern "C"
