// What can be done with a certificate and its private key.
#include <qeldiag/crypto/crx.h>

#include <climits>
#include <string>

#include "crypto/operation.h"
#include "platform/crypto/signed_message.h"
#include "platform/file_system.h"
#include "runtime/text/convert.h"

namespace qel::crypto {
namespace {

using platform::Bytes;
using platform::Certificate;
using platform::Hash;
using platform::RsaKey;

constexpr char kCannotSign[] = "Getting signed BLOB size failed";

// Stands in for the file when CRX_SignFile is asked for a size.
constexpr std::string_view kProbeText = "abcdefghijklmnopqrstuv";

// Null for an algorithm that has none.
const char* CryptoAlgIdToOid(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD2:
      return "1.2.840.113549.2.2";
    case CALG_MD4:
      return "1.2.840.113549.2.4";
    case CALG_MD5:
      return "1.2.840.113549.2.5";
    case CALG_SHA1:
      return "1.2.840.113549.1.1.5";  // SHA-1 with RSA.
    case CALG_RC2:
      return "1.2.840.113549.3.2";
    case CALG_RC4:
      return "1.2.840.113549.3.4";
    case CRX_ALG_BASE64_ENCODE:
    case CRX_ALG_BASE64_DECODE:
      Note("NON Crypto API Standard!");
      return algorithm == CRX_ALG_BASE64_ENCODE ? "base64" : "de-base64";
    default:
      return nullptr;
  }
}

const RsaKey* PrivateKeyOf(PCCERT_CONTEXT certificate) {
  return certificate != nullptr ? Certificate::From(certificate)->private_key() : nullptr;
}

platform::CertificateChain BuildCertificateChain(const Certificate& certificate) {
  platform::CertificateChain chain = platform::BuildChain(certificate);
  if (chain) {
    Note("The chain has been created. ");
    Note("Certification chain 1/1 ");  // Only trust lists join several, and we have none.
  } else {
    ReportError("The chain could not be created.");
  }
  return chain;
}

std::optional<Bytes> Sign(ByteView content, const CRX_SIGN_PARAMS& params) {
  if (params.certificate == nullptr) return std::nullopt;
  const Certificate& signer = *Certificate::From(params.certificate);
  return platform::SignMessage(
      content, signer,
      {.hash_oid = CryptoAlgIdToOid(params.hash_algorithm),
       .detached = params.detached != 0,
       .include_signer = params.include_certificate != 0 || params.include_chain != 0,
       .chain = params.include_chain != 0 ? BuildCertificateChain(signer) : nullptr});
}

std::optional<std::string> ReadFileToSign(const char* ansi_name) {
  if (ansi_name == nullptr) return std::nullopt;
  try {
    const std::string path = AnsiToUtf8(ansi_name);
    const platform::Result<platform::FileStatus> status = platform::GetStatus(path);
    if (!status.ok() || !status->is_regular || status->size > INT_MAX) return std::nullopt;
    platform::Result<std::string> content = platform::ReadWholeFile(path);
    if (content.ok() && content->size() <= INT_MAX) return std::move(*content);
  } catch (const std::bad_alloc&) {
    // The same failure as a file that does not open.
  }
  return std::nullopt;
}

// Each step is told as a note; there are no error lines.
Outcome SignHash(std::optional<ByteView> data, const RsaKey* key, ALG_ID algorithm,
                 Output& output) {
  const auto step = [](bool ok, const char* success, const char* failure,
                       SourcePosition where = SourcePosition::Here()) {
    Note(ok ? success : failure, where);
    return ok;
  };
  if (key != nullptr) Note("The signature key has been acquired. ");
  std::optional<Hash> hash = Hash::Create(algorithm);
  if (!step(hash.has_value(), "The hash object has been recreated. ",
            "Error during CryptCreateHash.") ||
      !step(data && hash->Update(*data), "The data buffer has been hashed.",
            "Error during CryptHashData.")) {
    return Failed();
  }
  if (key == nullptr) {
    Note("Error during CryptSignHash");
    return Failed();
  }
  uint8_t* block = output.Allocate(key->block_size());
  if (!step(block != nullptr, "Memory allocated for the signature.", "Out of memory"))
    return Failed();
  const std::optional<Bytes> signature = key->Sign(*hash);
  if (!step(signature.has_value(), "pbSignature is the hash signature.",
            "Error during CryptSignHash.")) {
    return Failed();
  }
  std::copy(signature->begin(), signature->end(), block);
  output.Deliver(signature->size());
  return Succeeded();
}

}  // namespace
}  // namespace qel::crypto

using namespace qel::crypto;

int CRX_IsDigitalID(PCCERT_CONTEXT certificate) {
  return Traced([&] {
    if (certificate != nullptr && !Certificate::From(certificate)->AllowsCodeSigning()) {
      return Failed("Code Signing not Supported");
    }
    const CRX_SIGN_PARAMS trial = {.certificate = certificate,
                                   .hash_algorithm = CALG_SHA1,
                                   .detached = 0,
                                   .include_certificate = 1,
                                   .include_chain = 0};
    return Sign({}, trial) ? Succeeded() : Failed(kCannotSign);
  });
}

int CRX_SignData(const char* data, unsigned int length, const CRX_SIGN_PARAMS* params,
                 unsigned char** out, unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    if (params == nullptr || out_length == nullptr) return Failed(kCannotSign);
    const ByteView content(reinterpret_cast<const uint8_t*>(data), data != nullptr ? length : 0);
    const std::optional<Bytes> message = Sign(content, *params);
    if (!message) return Failed(kCannotSign);
    if (out == nullptr) {
      *out_length = static_cast<unsigned>(message->size());
      return Succeeded();
    }
    if (!output.DeliverCopy(*message)) return Failed("Error getting signed BLOB");
    Note("The message was signed successfully.");
    return Succeeded();
  });
}

int CRX_SignFile(const char* file_name, const CRX_SIGN_PARAMS* params, unsigned char** out,
                 unsigned int* out_length) {
  return Traced([&] {
    const Output cleared(out, out_length);
    if (out == nullptr) {
      CRX_SignData(kProbeText.data(), kProbeText.size(), params, nullptr, out_length);
      return Failed();
    }
    const std::optional<std::string> content = ReadFileToSign(file_name);
    if (!content) return FailedSilently();
    const int result = CRX_SignData(content->data(), content->size(), params, out, out_length);
    return result != 0 ? Succeeded() : Failed();
  });
}

int CRX_SignHashData(const unsigned char* data, unsigned int length, PCCERT_CONTEXT certificate,
                     unsigned char** out, unsigned int* out_length, ALG_ID hash_algorithm) {
  return Traced([&] {
    Output output(out, out_length);
    return SignHash(Input(data, length), PrivateKeyOf(certificate), hash_algorithm, output);
  });
}

int CRX_SignEncryptData(const unsigned char* data, unsigned int length, PCCERT_CONTEXT certificate,
                        unsigned char** out, unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    const RsaKey* key = PrivateKeyOf(certificate);
    const auto block = input && key != nullptr ? key->Encrypt(*input) : std::nullopt;
    return block && output.DeliverCopy(*block) ? Succeeded() : Failed("Unable to encrypt the data");
  });
}

int CRX_SignDecryptData(const unsigned char* data, unsigned int length, PCCERT_CONTEXT certificate,
                        unsigned char** out, unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    const RsaKey* key = PrivateKeyOf(certificate);
    const auto plain = input && key != nullptr ? key->Decrypt(*input) : std::nullopt;
    return plain && output.DeliverCopy(*plain) ? Succeeded() : Failed("Unable to decrypt the data");
  });
}
