/*
 * Compares the Base64 and octet string conversions with fixed vectors and the openssl program,
 * then feeds them foreign, cut or oversized input. The calls go through Convert or Ask, and the
 * matchers check the bytes together with the error and trace lines.
 */
#include "crx_calls.h"

namespace qel::test {
namespace {

using namespace std::string_literals;

// The comma puts a fixed 1 in place of the function's result because Gives asks for one. Success
// then shows in the block and the logged lines.
Reply Encode(std::string_view data, int line_breaks = 0) {
  return Convert([](auto... args) { return CRX_BASE64_Encode(args...), 1; }, data, line_breaks);
}

Reply Decode(std::string_view text) {
  return Convert([](auto... args) { return CRX_BASE64_Decode(args...), 1; }, text);
}

TEST(Base64, MatchesRfc4648) {
  const std::string texts[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  // The index is also the input length: 2 takes "fo" and expects "Zm8=". Encoding adds a counted
  // zero byte, decoding adds none.
  for (size_t size = 0; size < std::size(texts); ++size) {
    EXPECT_THAT(Encode("foobar"s.substr(0, size)), Gives(texts[size] + '\0'));
    EXPECT_THAT(Decode(texts[size]), Gives("foobar"s.substr(0, size)));
  }
}

TEST(Base64, BreaksLinesAsOpenSslDoes) {
  // 48 bytes fill one line of 64 characters, so 47, 48 and 49 lie around the first break and 96
  // ends exactly on the second.
  for (const size_t size : {0, 47, 48, 49, 96, 20000}) {
    const std::string data = RandomBytes(size);
    std::string text;
    for (const char c : OpenSsl("base64 -in in", data))
      text += c == '\n' ? "\r\n" : std::string(1, c);
    text += '\0';
    EXPECT_THAT(Encode(data, 1), Gives(text)) << size;
    EXPECT_THAT(Decode(text), Gives(data)) << size;
  }
}

TEST(Base64, DecodingSkipsWhatIsForeign) {
  // The first literal is split because \xFF would otherwise take the following 9 as another hex
  // digit. In "Zm9vY" the last letter holds six bits, too few for a byte, and is dropped.
  const std::pair<std::string, std::string> cases[] = {{" Z\r\nm\0\xFF"s + "9-v_YmFy\t", "foobar"},
                                                       {"Zm=9v=Yg", "foob"},
                                                       {"Zm9vY", "foo"},
                                                       {"====", ""}};
  for (const auto& [text, data] : cases) EXPECT_THAT(Decode(text), Gives(data)) << text;
}

TEST(Base64, IsReachedThroughCryptWithoutAProvider) {
  const auto crypt = [](auto... args) { return CRX_Crypt(0, args..., 0, 0); };
  const Reply encoded = Convert(crypt, "foob", CRX_ALG_BASE64_ENCODE);
  EXPECT_THAT(encoded, Gives("Zm9vYg==\0"s));
  // The outer pair comes from CRX_Crypt, the inner one from the Base64 function that it calls.
  EXPECT_EQ(encoded.log, (Lines{kStart, kStart, kSuccess, kSuccess}));
  EXPECT_THAT(Convert(crypt, encoded.bytes, CRX_ALG_BASE64_DECODE), Gives("foob"));
}

TEST(Base64, RefusesATextBeyond32Bits) {
  // 0xC0000000 bytes would need 0x100000000 characters, one more than 32 bits can count. The input
  // is really one byte long, so the refusal has to come before any reading.
  const Reply reply =
      Ask([](auto... out) { return CRX_BASE64_Encode(Data(""), 0xC0000000, out..., 0), 0; });
  EXPECT_FALSE(reply.has_block);
  EXPECT_EQ(reply.log, (Lines{kStart, kFailure}));
}

TEST(OctetString, UsesTheShortestLength) {
  // Lengths up to 127 take one byte. From 128 on, a first byte of 0x80 plus the count comes before
  // them: 65538 is 0x010002 and gives 83 01 00 02.
  const std::pair<size_t, std::string> cases[] = {
      {0, "\x04\x00"s},      {127, "\x04\x7F"},          {128, "\x04\x81\x80"},
      {255, "\x04\x81\xFF"}, {256, "\x04\x82\x01\x00"s}, {65538, "\x04\x83\x01\x00\x02"s}};
  for (const auto& [size, header] : cases) {
    const std::string data = RandomBytes(size);
    EXPECT_THAT(Convert(CRX_OctetStringToBER, data), Gives(header + data)) << size;
    EXPECT_THAT(Convert(CRX_BERToOctetString, header + data), Gives(data)) << size;
  }
  // Decoding accepts a length with a leading zero byte and ignores what follows the content, here
  // the z.
  EXPECT_THAT(Convert(CRX_BERToOctetString, "\x04\x82\x00\x02xyz"s), Gives("xy"));
}

TEST(OctetString, RefusesDamagedDer) {
  // The last case has nine length bytes that spell 2 to the 64th, which would pass for zero if the
  // overflow went unnoticed.
  for (const std::string& der :
       {""s, "\x04"s, "\x02\x01x"s, "\x04\x02x"s, "\x04\x80x\0\0"s, "\x04\x82\x01"s,
        "\x04\x84\xFF\xFF\xFF\xFFx"s, "\x04\x88" + std::string(9, '\xFF'),
        "\x04\x89\x01" + std::string(8, '\0')}) {
    EXPECT_THAT(Convert(CRX_BERToOctetString, der), FailsWith("Unable to decode the data"))
        << Hex(der);
  }
}

}  // namespace
}  // namespace qel::test
