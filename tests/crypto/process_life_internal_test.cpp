// Load and exit, and life beside a host that uses OpenSSL itself.
#include <openssl/err.h>
#include <openssl/evp.h>

#include "crx_calls.h"
#include "crypto/log_sinks.h"

namespace qel::test {
namespace {

// With no file of that name at load, neither the two starts and stops nor the call between them
// may create one.
TEST(MarkerFile, GetsBothSinksLinesIfItExistsAtLoad) {
  crypto::StartMarkerLog("marker");
  CRX_FreeData(nullptr);
  crypto::StopMarkerLog();
  EXPECT_FALSE(std::filesystem::exists("marker"));

  WriteFile("marker", "old\n");
  crypto::StartMarkerLog("marker");
  CRX_CloseHash(0, nullptr, nullptr);
  crypto::StopMarkerLog();
  // The old line stays at the top, so logging appends to an existing file.
  std::string pattern = "old\n";
  for (const char* text :
       {"Dll Loaded", kStart, "Unable to hash the data", " - END .FAILED.", "Dll UnLoaded"}) {
    // The text joins the pattern unescaped, so each dot in " - END .FAILED." matches any one
    // character. The whole file must match, so one extra line would fail the test.
    pattern += std::string("\\[CRX\\] - [a-z_/]+\\.cpp\\([0-9]+\\) : ") + text + "\n";
  }
  EXPECT_THAT(ReadFile("marker"), testing::MatchesRegex(pattern));
}

TEST(HostsOpenSsl, KeepsItsAlgorithmsAndItsErrorQueue) {
  ERR_raise(ERR_LIB_USER, 42);
  const Provider provider;
  EXPECT_EQ(provider.Hash("abc", CALG_MD4).result, 1);
  std::string envelope = provider.Encrypt("secret", CALG_DES).bytes;
  // Without its last byte the envelope cannot be decrypted, which makes the provider fail while
  // the host's error is still queued.
  envelope.pop_back();
  EXPECT_THAT(provider.Decrypt(envelope), FailsWith("Decrypt"));
  // ERR_get_error takes the oldest entry. Reading 42 and then 0 shows that the failure neither
  // removed the host's error nor left one of its own.
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
  EXPECT_EQ(ERR_get_error(), 0u);
  // The provider has just hashed with MD4, yet the host's default library context still cannot
  // fetch it.
  EXPECT_EQ(EVP_MD_fetch(nullptr, "MD4", nullptr), nullptr);
}

// Its exit function is older than any use of OpenSSL, and so runs after OpenSSL's own.
QEL_TEST_PEER(LateCaller) {
  // Both are static because the exit function is a lambda without captures.
  static const Provider* provider;
  static HCRYPTHASH hash;
  std::atexit([] {
    Say(std::to_string(provider->Encrypt("late").result) +
        std::to_string(provider->Hash("late", CALG_MD5).result) +
        std::to_string(Ask([](unsigned char** out, unsigned* size) {
                         return CRX_CloseHash(hash, out, size);
                       }).result));
    delete provider;
  });
  // This call registers OpenSSL's own exit cleanup. Exit functions run in reverse order, so that
  // cleanup comes before the function registered above.
  if (args[0] == "host first") OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  provider = new Provider;
  hash = CRX_OpenHash(provider->handle(), CALG_MD5);
  return provider->Encrypt("early").result == 1 ? 0 : 1;
}

TEST(Exit, ALateCallerIsServed) {
  // The three digits are the late results of encrypting, hashing and closing the hash, in that
  // order.
  const Outcome outcome = RunProgram(Peer("LateCaller", {"we first"}));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "111\n");
}

TEST(Exit, ALateCallerFailsCleanlyOnceTheHostsOpenSslIsGone) {
  // What OpenSSL can no longer free is left to the end of the process.
  const Outcome outcome =
      RunProgram(Peer("LateCaller", {"host first"}), {"ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "000\n");
}

}  // namespace
}  // namespace qel::test
