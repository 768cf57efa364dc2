/*
 * Checks that encoding and decoding give back the input, with and without line breaks, and
 * compares the decoder with a simple one on arbitrary text.
 */
#include "crx_result.h"

using qel::fuzz::BlockOf;

QEL_FUZZ_TARGET(base64) {
  for (const int line_breaks : {0, 1}) {
    QEL_FUZZ_CHECK(BlockOf(CRX_BASE64_Decode, *BlockOf(CRX_BASE64_Encode, input, line_breaks)) ==
                   input);
  }

  // Decoding gives the bits of the alphabet's characters, whatever stands between them.
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string expected;
  unsigned bits = 0;
  int count = 0;
  for (const char c : input) {
    const size_t sextet = kAlphabet.find(c);
    if (sextet == std::string_view::npos) continue;
    bits = bits << 6 | sextet;
    count += 6;
    // "TW" gives 19 and 22, so 1238 with 12 bits; shifted by 4 that is 77, 'M'. Leftover bits are
    // dropped.
    if (count >= 8) expected += static_cast<char>(bits >> (count -= 8));
  }
  QEL_FUZZ_CHECK(BlockOf(CRX_BASE64_Decode, input) == expected);
}
