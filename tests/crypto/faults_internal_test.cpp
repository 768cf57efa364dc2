/*
 * Makes single system calls fail, or kills the process at one, and checks that neither a half-made
 * result nor a stray copy of the private key remains. One helper walks through the allocations of
 * a function; the other tests aim at opening, reading, writing, syncing and renaming while a key
 * is made or loaded.
 */
#include <csignal>

#include "crx_calls.h"
#include "support/faults.h"
#include "support/process.h"

namespace qel::test {
namespace {

// Fails each allocation of `call(out, out_length)` in turn.
void ExpectCleanFailures(const char* name, auto call) {
  // Raises n until the call gets through without reaching its n-th allocation. That last pass has
  // to succeed, and each earlier one has to fail without a block. With three allocations the loop
  // ends at n = 4.
  for (int n = 1;; ++n) {
    unsigned char* block = nullptr;
    unsigned length = 0;
    FailNth fault(Call::kAllocate, n);
    const int result = call(&block, &length);
    // Stopped before the expectations, since their messages allocate memory as well.
    const bool reached = fault.Stop();
    EXPECT_EQ(result, reached ? 0 : 1) << name << " " << n;
    EXPECT_EQ(block == nullptr, reached) << name << " " << n;
    CRX_FreeData(block);
    if (!reached) return;
  }
}

TEST(CryptoFaults, RunningOutOfMemoryIsAFailureWithoutABlock) {
  const Provider provider;
  const HCRYPTPROV handle = provider.handle();
  // Made before any fault is set, so that the decrypting run starts from a good envelope.
  const std::string text = provider.Encrypt("secret", CALG_3DES, CALG_SHA1, /*raw=*/0).bytes;
  ExpectCleanFailures("encrypt", [&](auto... out) {
    return CRX_Encrypt(handle, Data("secret"), 6, out..., 0, CALG_3DES, CALG_SHA1);
  });
  ExpectCleanFailures("decrypt", [&](auto... out) {
    return CRX_Decrypt(handle, Data(text), text.size(), out..., 0, 0, CALG_SHA1);
  });
  ExpectCleanFailures("Base64", [&](auto... out) {
    return CRX_Crypt(0, Data("x"), 1, out..., CRX_ALG_BASE64_ENCODE, 0, 0);
  });

  // The certificate must be in the folder before the store is opened.
  MakeCertificate("signer", "My");
  const HCERTSTORE store = CRX_GetStore(u"My");
  const CRX_SIGN_PARAMS params = {QelGetStoreCertificate(store, 0), CALG_SHA1, 0, 1, 0};
  ExpectCleanFailures("file",
                      [&](auto... out) { return CRX_SignFile("signer.crt", &params, out...); });
  ExpectCleanFailures("hash", [&](auto... out) {
    return CRX_SignHashData(Data("x"), 1, params.certificate, out..., CALG_SHA1);
  });

  // Without its chain a message still carries the signer's certificate.
  const CRX_SIGN_PARAMS chained = {params.certificate, CALG_SHA1, 0, 0, 1};
  const std::string message =
      Ask([&](auto... out) { return CRX_SignData("x", 1, &params, out...); }).bytes;
  // All files fail to open from here on, so the chain cannot be built. The message must then equal
  // the one signed without asking for a chain.
  FailNth fault(Call::kOpen, 1, FailNth::kFromThenOn);
  const Reply reply = Ask([&](auto... out) { return CRX_SignData("x", 1, &chained, out...); });
  EXPECT_EQ(reply.errors, Lines{"The chain could not be created."});
  EXPECT_EQ(reply.bytes, message);
  CRX_ReleaseStore(store);
}

TEST(CryptoFaults, NothingIsEncryptedUnderAKeyThatWasNotKept) {
  const Provider provider;
  {
    // The inner scope ends the fault before the folder is inspected and a key is made for good.
    FailNth full_disk(Call::kWrite, 1);
    EXPECT_THAT(provider.Encrypt("secret"), FailsWith("Unable to create exchange key"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(CryptoFolder()));
  const std::string envelope = provider.Encrypt("secret").bytes;
  {
    FailNth bad_sector(Call::kRead, 1);
    // An unreadable container must not count as a missing one: a new key would lock out the
    // earlier envelope, which the last check opens.
    EXPECT_EQ(CRX_GetProvider(nullptr), 0u);
  }
  EXPECT_THAT(Provider().Decrypt(envelope), Gives("secret"));
}

QEL_TEST_PEER(die_while_keeping_a_key) {
  const Provider provider;
  // The kind of call and its number arrive as text in the peer's arguments.
  const FailNth fault(static_cast<Call>(std::stoi(args[0])), std::stoi(args[1]), FailNth::kKill);
  provider.Encrypt("secret");
  return 0;
}

// The private key lies in the container alone, whenever the process that makes it is killed.
TEST(CryptoFaults, AKilledKeeperLeavesNoCopyOfTheKey) {
  for (const Call call : {Call::kOpen, Call::kWrite, Call::kSync, Call::kRename}) {
    // Some kinds of call may happen fewer than n times. The peer then ends normally, which is why
    // its status is not checked.
    for (int n = 1; n <= 3; ++n) {
      RunProgram(Peer("die_while_keeping_a_key",
                      {std::to_string(static_cast<int>(call)), std::to_string(n)}));
      std::vector<std::string> names;
      // A peer killed early may not have made the folder yet.
      if (std::filesystem::exists(CryptoFolder())) {
        for (const auto& entry : std::filesystem::directory_iterator(CryptoFolder())) {
          names.push_back(entry.path().filename().string());
        }
      }
      // The finished container is allowed to exist; any other name would be a leftover.
      std::erase(names, "default-key.pem");
      EXPECT_THAT(names, testing::ElementsAre()) << static_cast<int>(call) << " " << n;
      // Without this the next peer would find a key and make none.
      std::filesystem::remove(Container());
    }
  }
}

}  // namespace
}  // namespace qel::test
