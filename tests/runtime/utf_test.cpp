/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, the functions that measure a
 * result in advance and the holders that own it. In UTF-8 input, a byte that belongs to no
 * character becomes U+EC00 plus its value and later turns back into that byte, so even broken text
 * survives the round trip. The `Reports` object gathers a tag for each irregularity and `Take`
 * hands over those since the last call, so the order of conversions and checks matters. Python
 * serves as an independent judge for tables and random bytes.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/text_holders.h>
#include <qeldiag/runtime/utf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "runtime/reports.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

// The holders allocate exactly what was measured, so the sanitizer sees any overrun.
std::u16string Wide(const std::string& text) { return Utf8toUtf16(text.c_str()).str(); }
std::string Narrow(const std::u16string& text) { return Utf8Str(text.c_str()).str(); }

std::pair<int, int> Pair(IntPair lengths) { return {lengths.first, lengths.second}; }

// Python's conversion, with a byte that is no character standing for itself at U+EC00 + byte.
std::u16string JudgedWide(const std::string& bytes, const char* encoding) {
  // The handler first tries to accept an encoded surrogate; otherwise it replaces one byte and
  // decoding resumes at the next, so E2 82 gives U+ECE2 and U+EC82. For cp1252 the base is 0: byte
  // 81, which has no character there, becomes U+0081.
  constexpr char kScript[] = R"(
import codecs, sys
def keep(error):
    try:
        return codecs.lookup_error('surrogatepass')(error)
    except UnicodeError:
        base = 0xEC00 if sys.argv[1] == 'utf-8' else 0
        return chr(base + error.object[error.start]), error.start + 1
codecs.register_error('keep', keep)
text = open('bytes', 'rb').read().decode(sys.argv[1], 'keep')
sys.stdout.buffer.write(text.encode('utf-16-le', 'surrogatepass'))
)";
  WriteFile("bytes", bytes);
  const std::string output = RunProgram({kPython, "-c", kScript, encoding}).output;
  std::u16string wide(output.size() / 2, 0);
  std::memcpy(wide.data(), output.data(), output.size());
  return wide;
}

TEST(Utf, KeepsWhatIsNotUnicodeAndReportsItOnce) {
  const struct {
    std::string narrow;
    std::u16string wide;
    // Surrogates are decoded quietly and reported only on the way back, while stray bytes are
    // reported only on the way in.
    std::string narrow_tags, wide_tags;
  } cases[] = {
      {"", u"", "", ""},
      {"aé€😀", u"aé€😀", "", ""},
      {"A\xFF!", u"A\xECFF!", "illeg utf8", ""},
      {"\xC0\x80", u"\xECC0\xEC80", "illeg utf8,illeg utf8", ""},
      {"\xE2\x82", u"\xECE2\xEC82", "illeg utf8,illeg utf8", ""},
      {"\xED\xA0\x80", u"\xD800", "", "illeg surr"},
      {"\xED\xB0\x80\xED\xA0\x80", u"\xDC00\xD800", "", "illeg surr,illeg surr"},
  };
  Reports reports;
  for (const auto& c : cases) {
    // Long texts take another road than short ones.
    for (const size_t padding : {0, 200}) {
      const std::string narrow = c.narrow + std::string(padding, '.');
      const std::u16string wide = c.wide + std::u16string(padding, '.');
      EXPECT_EQ(Wide(narrow), wide);
      EXPECT_EQ(reports.Take(), c.narrow_tags);
      EXPECT_EQ(Narrow(wide), narrow);
      EXPECT_EQ(reports.Take(), c.wide_tags);
      EXPECT_EQ(Pair(strlen_wlen(narrow.c_str())), std::pair(int(narrow.size()), int(wide.size())));
      EXPECT_EQ(reports.Take(), c.narrow_tags);
      EXPECT_EQ(Pair(wcslen_u8len(wide.c_str())), std::pair(int(wide.size()), int(narrow.size())));
      EXPECT_EQ(reports.Take(), c.wide_tags);
    }
  }
}

TEST(Utf, DecodesEveryKindOfByteSequenceAsPythonDoesAndBringsItBack) {
  // Values on both sides of the limits for a following byte: 80 to BF in general, but from A0
  // after E0, up to 9F after ED, from 90 after F0 and up to 8F after F4. With 14 leads this makes
  // 14 * 9^3 = 10,206 sequences.
  const std::string edges = "\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0";
  std::string bytes;
  for (const char lead : std::string("\x80\xC1\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF1\xF4\xF5\xF8\xFF")) {
    for (const char second : edges) {
      for (const char third : edges) {
        for (const char fourth : edges) bytes += {lead, second, third, fourth};
      }
    }
  }
  bytes += RandomBytes(20000);
  // The text is passed on as a C string, which a NUL would cut short.
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');

  const std::u16string wide = Wide(bytes);
  EXPECT_TRUE(wide == JudgedWide(bytes, "utf-8"));
  EXPECT_TRUE(Narrow(wide) == bytes);
}

TEST(Utf, EveryUnitAndAnyMixOfSurrogatesComesBack) {
  std::u16string wide;
  // The dot after each unit keeps a high surrogate from pairing with the next unit; pairs come
  // from the random part below, drawn from D700 to E0FF.
  for (int unit = 1; unit <= 0xFFFF; ++unit) wide += {static_cast<char16_t>(unit), u'.'};
  std::mt19937 random(1);
  for (int i = 0; i < 20000; ++i) wide += static_cast<char16_t>(0xD700 + random() % 0xA00);
  EXPECT_TRUE(Wide(Narrow(wide)) == wide);
}

TEST(Utf, LimitsTakeWholeCharactersOnly) {
  EXPECT_EQ(Pair(strnlen_wlen("a€", 3)), std::pair(1, 1));
  EXPECT_EQ(Pair(strnlen_wlen("a€b", 4)), std::pair(4, 2));
  // The text ends after E2, so that byte stands alone and counts. In the unterminated array below,
  // F0 9F might go on beyond the limit, so it is left out; the array has no fourth byte to look
  // at.
  EXPECT_EQ(Pair(strnlen_wlen("a\xE2", 9)), std::pair(2, 2));
  EXPECT_EQ(Pair(strnlen_wlen("\xE0\x80.", 2)), std::pair(2, 2));
  EXPECT_EQ(Pair(strwnlen_wlen("é😀", 2)), std::pair(2, 1));
  EXPECT_EQ(Pair(strwnlen_wlen("é😀x", 3)), std::pair(6, 3));
  EXPECT_EQ(Pair(strwnlen_wlen("a", -1)), std::pair(0, 0));
  EXPECT_EQ(Pair(wcsnlen_u8len(u"😀", 1)), std::pair(0, 0));
  EXPECT_EQ(Pair(wcsnlen_u8len(u"😀é", 2)), std::pair(2, 4));
  EXPECT_EQ(Pair(wcsu8nlen_u8len(u"é€", 4)), std::pair(1, 2));

  const std::vector<char> unterminated = {'a', '\xF0', '\x9F'};
  EXPECT_EQ(Pair(strnlen_wlen(unterminated.data(), 3)), std::pair(1, 1));
}

TEST(Utf, BoundedConversionFillsTargetsOfEverySize) {
  std::u16string wide;
  for (int i = 0; i < 12; ++i) wide += u"some plain words 😀é€";
  const std::string narrow = Narrow(wide);
  Reports reports;
  // The wide text has 252 units and the narrow one 312 bytes, so the sizes run from room for the
  // terminator alone up to room for everything. Each result is the longest run of whole characters
  // that fits in size - 1.
  for (int size = 1; size <= std::ssize(narrow) + 1; ++size) {
    std::vector<char16_t> units(size);
    u8str_to_wcs(narrow.c_str(), units.data(), size);
    EXPECT_EQ(units.data(), wide.substr(0, strwnlen_wlen(narrow.c_str(), size - 1).second));
    EXPECT_EQ(reports.Take(), size > std::ssize(wide) ? "" : "wcs small");

    std::vector<char> bytes(size);
    wcs_to_u8str(wide.c_str(), bytes.data(), size);
    EXPECT_EQ(bytes.data(), narrow.substr(0, wcsu8nlen_u8len(wide.c_str(), size - 1).second));
    EXPECT_EQ(reports.Take(), size > std::ssize(narrow) ? "" : "u8str small");
  }
}

// A size from 2^63 up, SIZE_MAX among them, is no limit: the whole text and its terminator.
TEST(Utf, BoundedConversionTakesAHugeSizeAsNoLimit) {
  std::u16string wide;
  for (int i = 0; i < 12; ++i) wide += u"some plain words 😀é€\xECFF";
  const std::string narrow = Narrow(wide);
  Reports reports;
  for (const size_t size : {SIZE_MAX, SIZE_MAX / 2 + 1, SIZE_MAX - 1}) {
    // Exactly as long as the text and its terminator, and filled with another character, so a
    // missing terminator shows in the comparison.
    std::vector<char16_t> units(wide.size() + 1, u'#');
    u8str_to_wcs(narrow.c_str(), units.data(), size);
    EXPECT_TRUE(std::u16string_view(units.data(), units.size()) == wide + u'\0') << size;
    EXPECT_EQ(reports.Take(),
              "illeg utf8,illeg utf8,illeg utf8,illeg utf8,illeg utf8,illeg utf8,"
              "illeg utf8,illeg utf8,illeg utf8,illeg utf8,illeg utf8,illeg utf8");

    std::vector<char> bytes(narrow.size() + 1, '#');
    wcs_to_u8str(wide.c_str(), bytes.data(), size);
    EXPECT_EQ(std::string_view(bytes.data(), bytes.size()), narrow + '\0') << size;
    EXPECT_EQ(reports.Take(), "");
  }
}

TEST(Utf, ConvertsSingleCharacters) {
  Reports reports;
  // The function is meant for codes from 0x80 up: 0x41 gets the two-byte form C1 81, so plain
  // characters must be handled before the call.
  const std::pair<unsigned, std::string> encodings[] = {{0xE9, "é"},     {0x20AC, "€"},
                                                        {0x1F600, "😀"},  {0xECFF, "\xFF"},
                                                        {0x110000, "?"}, {0x41, "\xC1\x81"}};
  for (const auto& [code, bytes] : encodings) {
    char target[4];
    EXPECT_EQ(std::string(target, w3280_to_u8(code, target)), bytes);
    EXPECT_EQ(w3280_u8len(code), std::ssize(bytes));
  }
  EXPECT_EQ(reports.Take(), "illeg wchar,illeg wchar");

  const char* position = "😀\xFF";
  EXPECT_EQ(u880_u8len(position), 4);
  EXPECT_EQ(u880_to_w32(&position), 0x1F600u);
  EXPECT_EQ(u880_to_w32(&position), 0xECFFu);
  EXPECT_EQ(*position, 0);
  EXPECT_EQ(u880_u8len("a"), 1);
  EXPECT_EQ(reports.Take(), "illeg utf8,illeg utf8");

  char16_t pair[2];
  surrogate_to_double_u16(0x1F600, pair);
  EXPECT_EQ(check_surrogate(pair), 0x1F600u);
  EXPECT_EQ(check_surrogate(u"a"), 0u);
  EXPECT_EQ(check_surrogate(pair + 1), 0u);
  EXPECT_EQ(reports.Take(), "illeg surr");
  char bytes[5] = {};
  surrogate_to_4bytes_u8(0x1F600, bytes);
  EXPECT_STREQ(bytes, "😀");
}

TEST(Utf, RecognisesUtf8Text) {
  using namespace std::string_literals;
  for (const std::string& text : {"é"s, "\té\r\n"s}) EXPECT_TRUE(isu8str(text.data(), text.size()));
  // Text without a character beyond ASCII does not count as UTF-8 here, nor does text with a
  // control character such as 01.
  for (const std::string& text : {""s, "plain"s, "é\x01"s, "é\0"s, "é\xFF"s}) {
    EXPECT_FALSE(isu8str(text.data(), text.size())) << text;
  }
  EXPECT_FALSE(isu8str("éé", 3));
}

TEST(TextHolders, SpeakWindows1252) {
  std::string ansi;
  for (int byte = 1; byte <= 0xFF; ++byte) ansi += static_cast<char>(byte);
  const std::u16string wide = JudgedWide(ansi, "cp1252");
  EXPECT_EQ(AcptoUtf16(ansi.c_str()).str(), wide);
  // Bytes that are not valid UTF-8 are read as Windows-1252. Given the UTF-8 form, `AcpStr` below
  // leads back to the same bytes.
  EXPECT_EQ(Utf8Str(ansi.c_str()).str(), Narrow(wide));
  EXPECT_EQ(AcpStr(wide.c_str()).str(), ansi);
  EXPECT_EQ(AcpStr(Narrow(wide).c_str()).str(), ansi);
  EXPECT_STREQ(AcpStr(u"Ж\x80／"), "???");
}

TEST(TextHolders, OwnTheirTextUntilItIsDetached) {
  EXPECT_STREQ(Utf8Str("\xE9", 1), "é");
  EXPECT_STREQ(Utf8Str(u"é", 2), "é");
  EXPECT_STREQ(Utf8Str("\xE9", 0), "\xE9");
  EXPECT_EQ(Utf8Str(nullptr, 0).str(), nullptr);
  EXPECT_EQ(Utf8toUtf16(nullptr).str(), nullptr);

  Utf8Str holder(u"old");
  holder.set(u"new");
  // From here the caller owns the buffer and must release it with `free`; the holder is left
  // empty.
  char* const text = holder.detach();
  EXPECT_EQ(holder.str(), nullptr);
  EXPECT_STREQ(text, "new");
  std::free(text);
}

TEST(TextHolders, CompleteOnlyRelativeNames) {
  // A leading slash, backslash or drive makes a name complete: it comes back unchanged, ".."
  // included.
  for (const char* full : {"\\a\\..\\b", "/a", "d:/a"}) EXPECT_STREQ(Utf8Fullname(full), full);

  std::string expected = "C:" + std::filesystem::current_path().string() + "/é";
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(Utf8Fullname("a/../é").str(), expected);
  EXPECT_EQ(Utf16Fullname(u"é").str(), Wide(expected));
  EXPECT_EQ(Utf16Fullname(u"").str(), nullptr);
}

}  // namespace
}  // namespace qel::test
