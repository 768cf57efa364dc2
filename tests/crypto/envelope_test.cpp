/*
 * Takes envelopes apart with openssl, damages them field by field, and checks where the private
 * key behind them is kept. An envelope is a four-byte length, a key header, the encrypted session
 * key, the ciphertext and an optional hash of the plain text. The key container is a file that is
 * made when a key is first needed, so several tests depend on whether a provider was opened before
 * or after that moment.
 */
#include <list>

#include "crx_calls.h"

namespace qel::test {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The length prefix, the key header and a session key encrypted under a 2048-bit RSA key, 272
// bytes in all.
constexpr size_t kBodyOffset = 4 + 12 + 256;
const std::string kSecret = "a secret that is longer than any hash of it";

TEST(Envelope, IsUnwrappedAndDecryptedByOpenSsl) {
  const Provider provider;
  const std::pair<ALG_ID, std::string> ciphers[] = {
      {CALG_RC4, "rc4"}, {CALG_RC2, "rc2-cbc"}, {CALG_DES, "des-cbc"}, {CALG_3DES, "des-ede3-cbc"}};
  for (const auto& [cipher, name] : ciphers) {
    const std::string envelope = provider.Encrypt(kSecret, cipher, CALG_SHA1).bytes;
    // Stops the test here because the offsets below would run past a shorter envelope. 20 is the
    // size of a SHA-1 hash.
    ASSERT_GT(envelope.size(), kBodyOffset + 20);
    // The prefix 0c010000 is 268 with its low byte first: the 12 header bytes and the 256 of the
    // encrypted key.
    EXPECT_EQ(Hex(envelope.substr(0, 16)),
              "0c01000001020000" + Hex({reinterpret_cast<const char*>(&cipher), 4}) + "00a40000");
    // The envelope holds the RSA block with its low byte first, while openssl wants the high byte
    // first.
    const std::string key = OpenSsl("pkeyutl -decrypt -in in -inkey " + Container().string(),
                                    Reversed(envelope.substr(16, 256)));
    const std::string ciphertext = envelope.substr(kBodyOffset, envelope.size() - kBodyOffset - 20);
    EXPECT_EQ(OpenSsl("enc -d -in in -iv 0000000000000000 -" + name + " -K " + Hex(key) + kLegacy,
                      ciphertext),
              kSecret);
    // The hash lies unencrypted after the ciphertext and is taken over the plain text.
    EXPECT_TRUE(envelope.ends_with(OpenSsl("sha1 -binary in", kSecret)));
    EXPECT_THAT(provider.Decrypt(envelope, CALG_SHA1), Gives(kSecret));
  }
}

TEST(Envelope, RoundTripsInBothForms) {
  const Provider provider;
  for (const ALG_ID cipher : {CALG_RC4, CALG_3DES}) {
    for (const ALG_ID hash : {0u, CALG_SHA_256}) {
      // 7 and 8 lie on both sides of the cipher's block size; at 0 and 8 the padding is a whole
      // block of its own.
      for (const size_t size : {0, 7, 8, 100001}) {
        const std::string data = RandomBytes(size);
        for (const int raw : {0, 1}) {
          EXPECT_THAT(provider.Decrypt(provider.Encrypt(data, cipher, hash, raw).bytes, hash, raw),
                      Gives(data));
        }
      }
    }
  }
  const Reply text = provider.Encrypt("", CALG_RC4, 0, /*raw=*/0);
  EXPECT_EQ(text.log, (Lines{kStart, kStart, kSuccess, kSuccess}));
  // The only zero byte is the final one, so c_str() below hands over the complete text. Empty data
  // under RC4 without a hash leaves just the 272 leading bytes.
  EXPECT_EQ(text.bytes.find('\0'), text.bytes.size() - 1);
  EXPECT_EQ(OpenSsl("base64 -d -A -in in", text.bytes.c_str()).size(), kBodyOffset);
}

TEST(Envelope, HashIsCheckedWhereThereIsRoomForOne) {
  const Provider provider;
  // Five bytes of RC4 ciphertext cannot contain a 16-byte MD5 hash, so the data is accepted
  // unchecked and the log says so.
  const Reply unhashed = provider.Decrypt(provider.Encrypt("short").bytes, CALG_MD5);
  EXPECT_THAT(unhashed, Gives("short"));
  EXPECT_EQ(unhashed.log, (Lines{kStart, "Try it without hash", kSuccess}));

  std::string envelope = provider.Encrypt(kSecret, CALG_RC4, CALG_MD5).bytes;
  // RC4 is a stream cipher: flipping a bit of the ciphertext flips the same bit of the plain text
  // and turns the first a into A.
  envelope[kBodyOffset] ^= 'a' ^ 'A';
  const Reply tampered = provider.Decrypt(envelope, CALG_MD5);
  // Unlike the other failures, a wrong hash still hands out the decrypted data and logs no error
  // line.
  EXPECT_EQ(tampered.result, 0);
  EXPECT_EQ(tampered.bytes, "A" + kSecret.substr(1));
  EXPECT_EQ(tampered.errors, Lines());
  EXPECT_EQ(tampered.log, (Lines{kStart, kFailure}));
}

TEST(Envelope, DamageAndUnknownAlgorithmsAreReported) {
  const Provider provider;
  const std::string good = provider.Encrypt(kSecret, CALG_DES).bytes;
  const auto flipped = [&](size_t at) {
    return std::string(good).replace(at, 1, 1, good[at] ^ 0x40);
  };
  // A length of 0xFFFFFFFC plus the four bytes of the prefix wraps to 0 in 32 bits and must still
  // count as too large. The last case hits the final byte of the last block but one, and CBC
  // carries that flip into the final byte of the plain text. The secret has 43 bytes and five of
  // padding, so the padding byte 05 becomes 45, which is invalid.
  const std::pair<std::string, const char*> cases[] = {
      {"", "Buffer Size"},
      {good.substr(0, 3), "Buffer Size"},
      {good.substr(0, kBodyOffset - 1), "Buffer Size"},
      {"\xFC\xFF\xFF\xFF" + good.substr(4), "Buffer Size"},
      {"\xFF\xFF\xFF\xFF" + good.substr(4), "Buffer Size"},
      {RandomBytes(500), "Buffer Size"},
      {"\0\0\0\0"s + good.substr(4), "Unable to import key"},
      {flipped(4), "Unable to import key"},
      {flipped(5), "Unable to import key"},
      {flipped(8), "Unable to import key"},
      {std::string(good).replace(8, 1, "\x03"), "Unable to import key"},  // 3DES with a DES key.
      {flipped(12), "Unable to import key"},
      {flipped(100), "Unable to import key"},
      {good.substr(0, good.size() - 1), "Decrypt"},
      {flipped(good.size() - 9), "Decrypt"},
  };
  for (const auto& [envelope, line] : cases)
    EXPECT_THAT(provider.Decrypt(envelope), FailsWith(line)) << Hex(envelope);
  // The twelve letters decode to nine bytes, fewer than the 272 that come before any ciphertext.
  EXPECT_THAT(provider.Decrypt("just some text", 0, /*raw=*/0), FailsWith("Buffer Size"));
  EXPECT_THAT(provider.Decrypt(good, CALG_MD2), FailsWith("Unable to create hash"));
  EXPECT_THAT(provider.Encrypt("x", CALG_RC4, CALG_MD2), FailsWith("Unable to create hash object"));
  EXPECT_THAT(provider.Encrypt("x", CALG_MD5), FailsWith("Unable to get user key"));
  EXPECT_THAT(Convert([](auto... io) { return CRX_Encrypt(0, io..., 1, CALG_RC4, 0); }, "x"),
              FailsWith("Unable to get user key"));
  EXPECT_THAT(Convert([](auto... io) { return CRX_Decrypt(0, io..., 1, 0, 0); }, good),
              FailsWith("Unable to import key"));
}

// Holds a provider until told to go, then says an envelope in its text form.
QEL_TEST_PEER(Seal) {
  // Opened before "ready", so that the peer has its provider before any process has made a key.
  const Provider provider;
  Say("ready");
  Hear();
  Say(provider.Encrypt(kSecret, CALG_RC4, 0, /*raw=*/0).bytes.c_str());
  return 0;
}

TEST(KeyContainer, RacingProcessesShareOnePrivateKey) {
  const Provider provider;
  std::list<Process> peers;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(peers.emplace_back(Peer("Seal")).ReadLine(), "ready");
  // A loop of its own: the peers are released only after all of them are ready, which makes them
  // race for the container.
  for (Process& peer : peers) peer.WriteLine("go");
  for (Process& peer : peers) {
    // This process opened its provider before the key existed and must still find the one that
    // won.
    EXPECT_THAT(provider.Decrypt(peer.ReadLine(), 0, /*raw=*/0), Gives(kSecret));
    EXPECT_EQ(peer.Wait().status, 0);
  }
  EXPECT_EQ(fs::status(Container()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(CryptoFolder()).permissions(), fs::perms(0700));
  // The container is the single entry, so no temporary file has been left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(CryptoFolder()), {}), 1);
}

TEST(KeyContainer, AnotherUsersDoesNotOpenTheEnvelope) {
  // The provider is gone after this line; the key outlives it in the container.
  const std::string envelope = Provider().Encrypt(kSecret).bytes;
  setenv("XDG_DATA_HOME", (ScratchRoot() / "other").c_str(), 1);
  const Provider other;
  EXPECT_THAT(other.Decrypt(envelope), FailsWith("Unable to import key"));
  // This gives the other user a key, so the failure below comes from a wrong key and not from a
  // missing one.
  EXPECT_EQ(other.Encrypt("now it has a key").result, 1);
  EXPECT_THAT(other.Decrypt(envelope), FailsWith("Unable to import key"));
  // Has to come before the last check, whose new provider looks up the folder again.
  unsetenv("XDG_DATA_HOME");
  EXPECT_THAT(Provider().Decrypt(envelope), Gives(kSecret));
}

TEST(KeyContainer, ADamagedOneIsAnErrorAndStays) {
  const Provider earlier;
  ASSERT_EQ(Provider().Encrypt("x").result, 1);
  const std::string good = ReadFile(Container());
  std::string other_modulus = good;
  // Changing one Base64 letter keeps the file well formed, but the numbers of the key no longer
  // belong together.
  other_modulus[200] = good[200] == 'A' ? 'B' : 'A';
  for (const std::string& damaged : {""s, good.substr(0, good.size() / 2), other_modulus}) {
    WriteFile(Container(), damaged);
    const Reply reply = Ask([](auto...) { return CRX_GetProvider(nullptr) != 0; });
    EXPECT_EQ(reply.log, (Lines{kStart, kFailure}));
    EXPECT_EQ(reply.errors, Lines());
    // A provider from before the damage fails too, so an open handle does not hide the state of
    // the file.
    EXPECT_THAT(earlier.Encrypt("x"), FailsWith("Unable to get user key"));
    EXPECT_EQ(ReadFile(Container()), damaged);
  }
}

TEST(KeyContainer, WithoutAPlaceForItTheKeyLivesWithTheHandle) {
  std::filesystem::remove_all(ScratchRoot() / "home/.local");
  // A plain file where a folder is needed keeps the container from being made.
  WriteFile(ScratchRoot() / "home/.local", "not a folder");
  const Provider provider;
  const std::string envelope = provider.Encrypt(kSecret).bytes;
  EXPECT_THAT(provider.Decrypt(envelope), Gives(kSecret));
  EXPECT_THAT(Provider().Decrypt(envelope), FailsWith("Unable to import key"));
}

}  // namespace
}  // namespace qel::test
