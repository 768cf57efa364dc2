// Hashes, and encryption under the keys that are derived from them.
#include "crx_calls.h"

namespace qel::test {
namespace {

// Ends the hash and gives its value, so the handle must not be used afterwards.
Reply Close(HCRYPTHASH hash) {
  return Ask([&](auto... out) { return CRX_CloseHash(hash, out...); });
}

Reply Update(HCRYPTHASH hash, std::string_view data) {
  return Ask([&](auto...) { return CRX_UpdateHash(hash, Data(data), data.size()); });
}

// A `base` of 0 asks for a newly generated key, and 0 bits for the cipher's default length.
Reply Crypt(const Provider& provider, std::string_view data, ALG_ID cipher, HCRYPTHASH base,
            unsigned bits) {
  return Convert(
      [&](auto... io) { return CRX_Crypt(provider.handle(), io..., cipher, base, bits); }, data);
}

TEST(Hash, MatchesPublishedVectorsWholeAndInSteps) {
  const std::pair<ALG_ID, const char*> cases[] = {
      {CALG_MD4, "a448017aaf21d8525fc10ae87aa6729d"},
      {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}};
  const Provider provider;
  for (const auto& [algorithm, value] : cases) {
    const Reply whole = provider.Hash("abc", algorithm);
    EXPECT_EQ(Hex(whole.bytes), value);
    const HCRYPTHASH hash = CRX_OpenHash(provider.handle(), algorithm);
    // The empty part in the middle must be accepted and leave the value as it was.
    for (const std::string_view part : {std::string_view("a"), {}, {"bc"}})
      EXPECT_EQ(Update(hash, part).result, 1);
    EXPECT_THAT(Close(hash), Gives(whole.bytes));
  }
  EXPECT_FALSE(std::filesystem::exists(Container())) << "hashing needs no key";
}

TEST(Hash, ReportsFailures) {
  const Provider provider;
  // The second is a cipher and not a hash, and 0 is no algorithm at all.
  for (const ALG_ID algorithm : {CALG_MD2, CALG_RC4, 0u}) {
    EXPECT_THAT(provider.Hash("abc", algorithm), FailsWith("Unable to hash the data"));
    EXPECT_THAT(Ask([&](auto...) { return CRX_OpenHash(provider.handle(), algorithm); }),
                FailsWith("Unable to create hash object"));
  }
  EXPECT_EQ(CRX_OpenHash(0, CALG_MD5), 0u);
  EXPECT_THAT(
      Ask([&](auto... out) { return CRX_Hash(provider.handle(), nullptr, 1, CALG_MD5, out...); }),
      FailsWith("Unable to hash the data"));
  EXPECT_THAT(Update(0, "a"), FailsWith("Unable to update hash object"));
  EXPECT_THAT(Close(0), FailsWith("Unable to hash the data"));
  // Without places for the result, closing reports failure even for a good hash.
  EXPECT_EQ(CRX_CloseHash(CRX_OpenHash(provider.handle(), CALG_MD5), nullptr, nullptr), 0);
}

TEST(DerivedKey, EncryptsAsOpenSslDoesUnderTheSameKey) {
  const std::string md5 = OpenSsl("md5 -binary in", "secret");
  const std::string sha1 = OpenSsl("sha1 -binary in", "secret");
  const std::string sha256 = OpenSsl("sha256 -binary in", "secret");
  // SHA-1 gives 20 bytes but 3DES needs 24. The hash is therefore mixed into two 64-byte pads,
  // each pad is hashed, and the key is the first 24 of the resulting 40 bytes.
  std::string stretched;
  for (const char filler : {0x36, 0x5C}) {
    std::string pad(64, filler);
    for (size_t i = 0; i < sha1.size(); ++i) pad[i] ^= sha1[i];
    stretched += OpenSsl("sha1 -binary in", pad);
  }
  // A key is cut from the front of the hash. RC4 with 40 bits uses five bytes and fills up to 16
  // with zeros, whereas RC2 with 64 bits uses just its eight bytes. SHA-256 has 32 bytes, enough
  // for 3DES without the stretching above.
  const struct {
    ALG_ID cipher, hash;
    unsigned bits;
    std::string name, key;
  } cases[] = {
      {CALG_RC4, CALG_MD5, 0, "rc4", md5},
      {CALG_RC4, CALG_MD5, 40, "rc4", md5.substr(0, 5) + std::string(11, '\0')},
      {CALG_RC2, CALG_SHA1, 128, "rc2-cbc", sha1.substr(0, 16)},
      {CALG_RC2, CALG_SHA1, 64, "rc2-64-cbc", sha1.substr(0, 8)},
      {CALG_DES, CALG_MD5, 56, "des-cbc", md5.substr(0, 8)},
      {CALG_3DES_112, CALG_MD5, 112, "des-ede-cbc", md5},
      {CALG_3DES, CALG_SHA1, 0, "des-ede3-cbc", stretched.substr(0, 24)},
      {CALG_3DES, CALG_SHA_256, 168, "des-ede3-cbc", sha256.substr(0, 24)},
  };
  const Provider provider;
  const std::string data = RandomBytes(24);
  for (const auto& c : cases) {
    const HCRYPTHASH base = CRX_OpenHash(provider.handle(), c.hash);
    Update(base, "secret");
    const std::string expected =
        OpenSsl("enc -in in -iv 0000000000000000 -" + c.name + " -K " + Hex(c.key) + kLegacy, data);
    EXPECT_THAT(Crypt(provider, data, c.cipher, base, c.bits), Gives(expected)) << c.name;
    // Deriving a key does not use up the hash, so the second call must give the same bytes.
    EXPECT_THAT(Crypt(provider, data, c.cipher, base, c.bits), Gives(expected)) << "again";
    // Once a key has been derived the hash takes no more data, but closing it still gives the
    // value of "secret" alone.
    EXPECT_EQ(Update(base, "more").result, 0);
    EXPECT_THAT(Close(base), Gives(provider.Hash("secret", c.hash).bytes));
  }
  // Keys that come from a hash do not need the private key, so no container may appear.
  EXPECT_FALSE(std::filesystem::exists(Container()));
}

TEST(Crypt, GeneratesAKeyForEachCallAndRefusesUnknownOnes) {
  const Provider provider;
  const Reply first = Crypt(provider, "12345678", CALG_RC2, 0, 40);
  // Eight bytes fill one RC2 block, and the padding adds a second.
  EXPECT_EQ(first.bytes.size(), 16u);
  // The same input must come out differently, because each call makes its own key.
  EXPECT_NE(Crypt(provider, "12345678", CALG_RC2, 0, 40).bytes, first.bytes);

  const HCRYPTHASH base = CRX_OpenHash(provider.handle(), CALG_MD5);
  // Two RC4 lengths out of range, an RC2 length that is not whole bytes, a length that DES does
  // not have, and a hash in place of a cipher. The error line depends on whether a base hash was
  // given.
  const std::pair<ALG_ID, unsigned> unknown[] = {
      {CALG_RC4, 32}, {CALG_RC4, 136}, {CALG_RC2, 41}, {CALG_DES, 128}, {CALG_MD5, 0}};
  for (const auto& [cipher, bits] : unknown) {
    EXPECT_THAT(Crypt(provider, "x", cipher, 0, bits), FailsWith("Unable to get user key"));
    EXPECT_THAT(Crypt(provider, "x", cipher, base, bits), FailsWith("Unable to get key"));
  }
  // The failed calls leave the base hash open, so it still has to be closed.
  Close(base);
}

}  // namespace
}  // namespace qel::test
