/*
 * Signs, encrypts and decrypts through the CRX calls with freshly made certificates, and compares
 * the results with what OpenSSL's commands make of the same bytes. The fixture opens one store on
 * demand, finds certificates in it by subject and releases it after the test. A certificate has to
 * be written before the test looks it up. Ask supplies the output arguments of a call and gathers
 * its result, bytes and log lines into a Reply.
 */
#include "crx_calls.h"

namespace qel::test {
namespace {

using namespace std::string_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// These 13 bytes include a bare line feed, a CR LF pair, a zero and a byte above 127, so text
// conversion anywhere would show. The s suffix keeps the zero, where a plain literal would end the
// string after 11 bytes.
const std::string kContent = "line\nline\r\n\0\xFF"s;
constexpr char kCannotSign[] = "Getting signed BLOB size failed";

class Signing : public testing::Test {
 protected:
  ~Signing() override { CRX_ReleaseStore(store_); }

  // Opens the store at the first call.
  PCCERT_CONTEXT Find(const std::string& name) {
    if (store_ == nullptr) store_ = CRX_GetStore(u"MY");
    // The store is walked by index until it returns null, and the subject must match in full.
    for (unsigned i = 0; PCCERT_CONTEXT found = QelGetStoreCertificate(store_, i); ++i) {
      if (found->subject == "CN=" + name) return found;
    }
    ADD_FAILURE() << "no certificate " << name;
    return nullptr;
  }

  // The certificate is filed under "My" while Find opens "MY", so the tests also depend on store
  // names matching whatever their case.
  PCCERT_CONTEXT MakeSigner(const std::string& options = {}) {
    MakeCertificate("signer", "My", options);
    return Find("signer");
  }

  static Reply Sign(const CRX_SIGN_PARAMS& params, std::string_view data = kContent) {
    return Ask(
        [&](auto... out) { return CRX_SignData(data.data(), data.size(), &params, out...); });
  }

  // The content, if the signature holds.
  static std::string Verify(const std::string& message, const std::string& options) {
    // The message reaches the command as the file "in". The -binary option prevents line ends from
    // being translated, and -purpose any accepts a signer whose certificate is not meant for mail.
    return OpenSsl("smime -verify -binary -inform DER -in in -purpose any " + options + kLegacy,
                   message);
  }

  static std::string CertificatesIn(const std::string& message) {
    return OpenSsl("pkcs7 -inform DER -in in -print_certs -noout", message);
  }

  HCERTSTORE store_ = nullptr;
};

TEST_F(Signing, OpenSslVerifiesAttachedAndDetachedMessages) {
  const PCCERT_CONTEXT signer = MakeSigner();
  WriteFile("content", kContent);
  const std::pair<ALG_ID, std::string> hashes[] = {
      {CALG_MD4, ":md4"}, {CALG_MD5, ":md5"}, {CALG_SHA1, ":sha1"}};
  for (const auto& [hash, name] : hashes) {
    // The three numbers after the hash ask for a detached signature, the signer's certificate and
    // the whole chain, in that order. Here only the certificate is asked for.
    const Reply attached = Sign({signer, hash, 0, 1, 0});
    EXPECT_EQ(attached.log, (Lines{kStart, "The message was signed successfully.", kSuccess}));
    EXPECT_EQ(Verify(attached.bytes, "-CAfile signer.crt"), kContent);
    EXPECT_THAT(OpenSsl("asn1parse -inform DER -in in", attached.bytes),
                testing::AllOf(HasSubstr(name), Not(HasSubstr("signingTime"))));
  }
  // A detached message without certificates carries neither the content nor the signer, so the
  // check below has to supply both.
  const std::string detached = Sign({signer, CALG_SHA1, 1, 0, 0}).bytes;
  EXPECT_THAT(detached, Not(HasSubstr(kContent)));
  EXPECT_EQ(CertificatesIn(detached), "");
  EXPECT_EQ(Verify(detached, "-CAfile signer.crt -certfile signer.crt -content content"), kContent);
  EXPECT_EQ(Verify(Sign({signer, CALG_SHA1, 0, 1, 0}, {}).bytes, "-CAfile signer.crt"), "");
}

TEST_F(Signing, TheChainTravelsAsFarAsTheStoresHaveIt) {
  MakeCertificate("root", "Root");
  MakeCertificate("issuer", "ca", "-CA root.crt -CAkey root.key");
  MakeCertificate("stranger", "ca");
  // The signer is issued by "issuer", which is issued by "root". Verification is given only the
  // root, so it succeeds only if the message brings the issuer along.
  const CRX_SIGN_PARAMS params = {MakeSigner("-CA issuer.crt -CAkey issuer.key"), CALG_SHA1, 0, 0,
                                  1};
  const Reply reply = Sign(params);
  EXPECT_EQ(reply.log, (Lines{kStart, "The chain has been created. ", "Certification chain 1/1 ",
                              "The message was signed successfully.", kSuccess}));
  EXPECT_EQ(Verify(reply.bytes, "-CAfile root.crt"), kContent);
  EXPECT_THAT(CertificatesIn(reply.bytes),
              testing::AllOf(HasSubstr("subject=CN = root"), Not(HasSubstr("stranger"))));

  // Without the "ca" store the chain stops at the signer, and the message equals one that carries
  // the signer's certificate alone. Comparing bytes works because repeated signing of the same
  // content gives the same message.
  std::filesystem::remove_all(CryptoFolder() / "stores/ca");
  EXPECT_EQ(Sign(params).bytes, Sign({params.certificate, CALG_SHA1, 0, 1, 0}).bytes);
}

TEST_F(Signing, SizesAndFiles) {
  const CRX_SIGN_PARAMS params = {MakeSigner(), CALG_SHA1, 0, 1, 0};
  const auto sign_file = [&](const char* name) {
    return Ask([&](auto... out) { return CRX_SignFile(name, &params, out...); });
  };
  const std::string message = Sign(params).bytes;
  unsigned size = 0;
  // A null output pointer asks for the size alone, which has to be exact and not just an upper
  // bound.
  EXPECT_EQ(CRX_SignData(kContent.data(), kContent.size(), &params, nullptr, &size), 1);
  EXPECT_EQ(size, message.size());

  // The file name holds U+00E9, while the call is given the single byte E9 and has to find the
  // same file.
  WriteFile("caf\u00E9", kContent);
  EXPECT_THAT(sign_file("caf\xE9"), Gives(message));
  EXPECT_EQ(CRX_SignFile("missing", &params, nullptr, &size), 0);
  // The size query for a missing file returns 0 but still sets the size, to that of a message over
  // 22 bytes of content.
  EXPECT_EQ(size, Sign(params, std::string(22, 'a')).bytes.size());
  const Reply missing = sign_file("missing");
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.log, Lines{kStart});

  // SHA-256 is refused for messages, although the bare signatures further down accept it.
  for (const ALG_ID hash : {CALG_SHA_256, CALG_MD2, CALG_RC4, CRX_ALG_BASE64_ENCODE}) {
    const Reply reply = Sign({params.certificate, hash, 0, 1, 0});
    EXPECT_THAT(reply, FailsWith(kCannotSign));
    // Comparing two truth values checks both directions: the line appears for the Base64 constant
    // and for none of the other three.
    EXPECT_EQ(reply.log[1] == "NON Crypto API Standard!", hash == CRX_ALG_BASE64_ENCODE);
  }
}

TEST_F(Signing, ADigitalIdNeedsTheUsageAndTheKey) {
  MakeCertificate("any", "My");
  MakeCertificate("code", "", "-addext extendedKeyUsage=serverAuth,codeSigning");
  MakeCertificate("server", "My", "-addext extendedKeyUsage=serverAuth");
  MakeCertificate("keyless", "");
  MakeCertificate("locked", "");
  const std::filesystem::path store = CryptoFolder() / "stores/My";
  // Certificates made with an empty store name are combined with a key by hand. The upper-case
  // extension has to be recognised too.
  WriteFile(store / "code.PEM", ReadFile("code.crt") + ReadFile("code.key"));
  // The key belongs to another certificate, so it cannot serve this one.
  WriteFile(store / "keyless.pem", ReadFile("keyless.crt") + ReadFile("any.key"));
  WriteFile(store / "locked.pem",
            ReadFile("locked.crt") + OpenSsl("pkey -in locked.key -aes128 -passout pass:word"));
  // Removing 130 characters from the middle ruins the certificate, and the store has to skip the
  // file.
  WriteFile(store / "cut.pem", ReadFile("any.crt").erase(100, 130));

  const auto check = [](PCCERT_CONTEXT certificate) {
    return Ask([&](auto...) { return CRX_IsDigitalID(certificate); });
  };
  EXPECT_EQ(check(Find("any")).result, 1);
  EXPECT_EQ(check(Find("code")).result, 1);
  EXPECT_THAT(check(Find("server")), FailsWith("Code Signing not Supported"));
  EXPECT_THAT(check(Find("keyless")), FailsWith(kCannotSign));
  EXPECT_THAT(check(Find("locked")), FailsWith(kCannotSign));
  EXPECT_THAT(check(nullptr), FailsWith(kCannotSign));

  const PCCERT_CONTEXT any = Find("any");
  EXPECT_EQ(std::string(any->pbCertEncoded, any->pbCertEncoded + any->cbCertEncoded),
            OpenSsl("x509 -in any.crt -outform DER"));
  // The readable certificates are any, code, server, keyless and locked, at indexes 0 to 4. Index
  // 5 is therefore the end, and the cut file is not counted.
  EXPECT_EQ(QelGetStoreCertificate(store_, 5), nullptr);
}

TEST_F(Signing, StoreNamesAreNoPaths) {
  // The result goes into store_, so the fixture releases the one store that opens. The failing
  // names before it leave null there.
  const auto open = [&](const char16_t* name) {
    return Ask([&](auto...) { return (store_ = CRX_GetStore(name)) != nullptr; });
  };
  for (const char16_t* name :
       {u"", u"..", u"../stores/My", static_cast<const char16_t*>(nullptr)}) {
    EXPECT_THAT(open(name), FailsWith("The store was not opened."));
  }
  // A name without any certificates still opens, as an empty store.
  EXPECT_EQ(open(u"Unused").log, (Lines{kStart, "The Store Opened", kSuccess}));
  EXPECT_EQ(QelGetStoreCertificate(store_, 0), nullptr);
}

TEST_F(Signing, BareSignaturesAreOpenSslsReversed) {
  const PCCERT_CONTEXT signer = MakeSigner();
  const auto sign = [](PCCERT_CONTEXT certificate, ALG_ID hash) {
    return Ask([&](auto... out) {
      return CRX_SignHashData(Data(kContent), kContent.size(), certificate, out..., hash);
    });
  };
  OpenSsl("pkey -in signer.key -pubout -out signer.pub");
  const std::pair<ALG_ID, std::string> hashes[] = {
      {CALG_MD4, "md4"}, {CALG_SHA1, "sha1"}, {CALG_SHA_256, "sha256"}};
  for (const auto& [hash, name] : hashes) {
    const Reply reply = sign(signer, hash);
    EXPECT_EQ(reply.result, 1);
    EXPECT_THAT(reply.log, Contains("pbSignature is the hash signature."));
    // The call returns the signature with its bytes in the opposite order to OpenSSL's, so it is
    // reversed before the check.
    WriteFile("signature", Reversed(reply.bytes));
    OpenSsl("dgst" + kLegacy + "-" + name + " -verify signer.pub -signature signature in",
            kContent);
  }
  // Unlike a failed message signature, a failure here adds no error line. It shows in the result,
  // the absent block and the last log line.
  for (const Reply& reply : {sign(signer, CALG_MD2), sign(nullptr, CALG_SHA1)}) {
    EXPECT_EQ(reply.result, 0);
    EXPECT_FALSE(reply.has_block);
    EXPECT_EQ(reply.errors, Lines());
    EXPECT_EQ(reply.log.back(), kFailure);
  }
}

TEST_F(Signing, BlocksAreExchangedWithOpenSsl) {
  const PCCERT_CONTEXT signer = MakeSigner();
  const auto apply = [&](auto function, std::string_view data) {
    return Ask([&](auto... out) { return function(Data(data), data.size(), signer, out...); });
  };
  // The key's block is 128 bytes and PKCS #1 padding needs at least 11 of them, so 117 bytes is
  // the longest input that fits. The empty input is the other limit.
  for (const std::string& data : {""s, RandomBytes(128 - 11)}) {
    const std::string block = apply(CRX_SignEncryptData, data).bytes;
    EXPECT_EQ(OpenSsl("pkeyutl -decrypt -inkey signer.key -in in", Reversed(block)), data);
    EXPECT_THAT(apply(CRX_SignDecryptData, block), Gives(data));
  }
  const std::string theirs =
      Reversed(OpenSsl("pkeyutl -encrypt -inkey signer.key -in in", kContent));
  EXPECT_THAT(apply(CRX_SignDecryptData, theirs), Gives(kContent));
  // At 118 bytes there is one byte too few left for the padding.
  EXPECT_THAT(apply(CRX_SignEncryptData, RandomBytes(128 - 10)),
              FailsWith("Unable to encrypt the data"));
  // The bad blocks are empty, one byte too long at 129, far too long, and of the right length but
  // too large a number for the key.
  for (const std::string& block :
       {""s, theirs + '\0', RandomBytes(5000), std::string(128, '\xFF')}) {
    EXPECT_THAT(apply(CRX_SignDecryptData, block), FailsWith("Unable to decrypt the data"));
  }
}

}  // namespace
}  // namespace qel::test
