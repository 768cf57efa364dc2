#include "crx_result.h"

using qel::fuzz::BlockOf;

static HCRYPTPROV Provider() {
  static const HCRYPTPROV provider = CRX_GetProvider(nullptr);
  return provider;
}

// The first envelope makes the user's key pair, which takes long: it is made before the first
// input, so that the fuzzer's time limit for an input never includes it.
QEL_FUZZ_SETUP(envelope) {
  const std::optional<std::string> sealed =
      BlockOf([](auto... args) { CRX_Encrypt(Provider(), args...); }, "key", 1, CALG_RC4, 0);
  QEL_FUZZ_CHECK(sealed.has_value());
}

// No input can guess a key blob, so besides being an envelope itself the input is laid over a
// genuine one: its first byte picks the algorithms, its second how much of the genuine one stays.
QEL_FUZZ_TARGET(envelope) {
  const auto encrypt = [](auto... args) { CRX_Encrypt(Provider(), args...); };
  const auto decrypt = [](auto... args) { CRX_Decrypt(Provider(), args...); };
  for (const int raw : {0, 1}) BlockOf(decrypt, input, raw, 0, CALG_MD5);
  if (input.size() < 2) return;

  constexpr ALG_ID kCiphers[] = {CALG_RC4, CALG_RC2, CALG_DES, CALG_3DES};
  constexpr ALG_ID kHashes[] = {0, CALG_MD4, CALG_SHA1, CALG_SHA_256};
  const ALG_ID cipher = kCiphers[input[0] & 3];
  const ALG_ID hash = kHashes[input[0] >> 2 & 3];
  const size_t kept = static_cast<uint8_t>(input[1]) * 2;
  const std::string_view rest = input.substr(2);

  const std::optional<std::string> genuine = BlockOf(encrypt, rest, 1, cipher, hash);
  QEL_FUZZ_CHECK(genuine && BlockOf(decrypt, *genuine, 1, 0, hash) == rest);
  const std::string forged = genuine->substr(0, kept).append(rest);
  const std::optional<std::string> opened = BlockOf(decrypt, forged, 1, 0, hash);
  QEL_FUZZ_CHECK(!opened || opened->size() < forged.size());
}
