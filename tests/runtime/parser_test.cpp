/*
 * Runs parse_of over short literal texts and compares what a read returned, what it left unread
 * and which failures it logged. Most tests hand a lambda to Parser::Read, which builds a parser on
 * an exact copy of the text, calls the lambda once and packs the three results into an Outcome.
 * The typed tests run for char and for char16_t, so an expectation must hold for both or branch on
 * the size of the unit. The last test goes round the fixture to compare whole log lines.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/recording_log.h"

namespace {

using qel::test::RecordingLog;

// What a read gave, the text it left, and the failures it reported, joined by "+".
using Outcome = std::tuple<std::string, std::string, std::string>;

template <class T>
class Parser : public testing::Test {
 protected:
  static std::basic_string<T> Text(std::string_view text) { return {text.begin(), text.end()}; }

  static std::string Shown(const buff_of<T>& word) {
    // The length comes from size() and not from a terminator, so a zero inside a word survives.
    // Units are narrowed one by one: a char16_t of 0x00E9 shows as the single byte E9.
    return {word.str(), word.str() + word.size()};
  }
  // Takes bool, char and char16_t as well, so a successful skip shows as "1" and a zero character
  // as "0".
  static std::string Shown(std::integral auto number) { return std::to_string(number); }
  static std::string Shown(double number) { return testing::PrintToString(number); }

  // The text is not terminated, and the sanitizer sees any look beyond it.
  Outcome Read(std::string_view text, auto read, bool skipping = false) {
    const std::vector<T> exact(text.begin(), text.end());
    parse_of<T> parser(exact.data(), static_cast<int>(exact.size()), skipping);
    const std::string result = Shown(read(parser));
    std::string failures;
    for (const std::string& line : log_.TakeTexts()) {
      // Keeps what lies between ": " and " [". In "parse_r: int underflow  [-3000" the message has
      // a blank of its own before the bracket's, so the piece is "int underflow " and its last
      // blank is dropped below.
      const size_t start = line.find(": ") + 2;
      failures += (failures.empty() ? "" : "+") + line.substr(start, line.find(" [") - start);
      if (failures.ends_with(' ')) failures.pop_back();
    }
    // Asking failed() also clears it: the first call must agree with the log, and the second must
    // give false even after a failure.
    EXPECT_EQ(parser.failed(), !failures.empty());
    EXPECT_FALSE(parser.failed());
    return {result, {parser.cursor, parser.end}, failures};
  }

  RecordingLog log_{kKernelModule};
};

using Widths = testing::Types<char, char16_t>;
TYPED_TEST_SUITE(Parser, Widths);

// Positive digits demand that many characters, negative ones allow up to that many, and 0 sets no
// limit. A sign and a 0x prefix count among them: -123 with 3 gives -12, and 0x1F with 3 gives 1
// and leaves F. In base 99 a letter of either case is still worth 10 to 35, so zZ is 35 * 99 + 35
// = 3500. These reads wrap without a report, 4294967297 to 1, unlike the calls without arguments.
TYPED_TEST(Parser, Fields) {
  const struct {
    const char* text;
    int digits, base;
    Outcome expected;
  } cases[] = {
      {"20241219", 4, 10, {"2024", "1219", ""}},
      {"7x", 2, 10, {"7", "x", "short uint"}},
      {"7x", -2, 10, {"7", "x", ""}},
      {"-123", 3, 10, {"-12", "3", ""}},
      {"+123", -2, 10, {"1", "23", ""}},
      {"-5", 1, 10, {"0", "-5", "sign only"}},
      {"-0X1fG", 0, 0, {"-31", "G", ""}},
      {"0x1F", 2, 16, {"0", "x1F", "short uint"}},
      {"0x1F", 3, 16, {"1", "F", ""}},
      {"0x", 0, 16, {"0", "", "no uint"}},
      {"0x1", 0, 8, {"0", "x1", ""}},
      {"zZ_", 0, 99, {"3500", "_", ""}},
      {"4294967297", INT32_MIN, 0, {"1", "", ""}},
      {" 1", 0, 10, {"0", " 1", "no uint"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->Read(c.text, [&](auto& p) { return p.getInt(c.digits, c.base); }), c.expected)
        << c.text;
  }
  const auto field = [](auto& p) { return p.getUInt(0, 16); };
  EXPECT_EQ(this->Read("\r\n ffffffff", field, true), Outcome("4294967295", "", ""));
  // An unsigned read accepts no sign and leaves it in the text.
  EXPECT_EQ(this->Read("-1", field), Outcome("0", "-1", "no uint"));
}

TYPED_TEST(Parser, DecimalNumbersAreClamped) {
  const auto int32 = [](auto& p) { return p.getInt(); };
  EXPECT_EQ(this->Read("\t-2147483648,", int32, true), Outcome("-2147483648", ",", ""));
  EXPECT_EQ(this->Read("-2147483649", int32), Outcome("-2147483648", "", "int underflow"));
  EXPECT_EQ(this->Read("+2147483648", int32), Outcome("2147483647", "", "int overflow"));
  // White space is skipped before the sign but not after it, and the sign stays consumed although
  // the read failed.
  EXPECT_EQ(this->Read("- 1", int32, true), Outcome("0", " 1", "no int64"));
  // The narrower reads go through the wider ones, and each stage clamps and reports for itself.
  // All digits are consumed, so the cursor stops at the x.
  EXPECT_EQ(this->Read("99999999999999999999999x", int32),
            Outcome("2147483647", "x", "uint64 overflow+int64 overflow+int overflow"));

  const auto uint32 = [](auto& p) { return p.getUInt(); };
  EXPECT_EQ(this->Read("4294967296", uint32), Outcome("4294967295", "", "uint overflow"));
  EXPECT_EQ(this->Read("+1", uint32), Outcome("0", "+1", "no uint64"));

  const auto int64 = [](auto& p) { return p.getInt64(); };
  const std::string least = "-9223372036854775808";
  EXPECT_EQ(this->Read(least, int64), Outcome(least, "", ""));
  EXPECT_EQ(this->Read("-9223372036854775809", int64), Outcome(least, "", "int64 underflow"));

  const auto uint64 = [](auto& p) { return p.getUInt64(); };
  const std::string most = "18446744073709551615";
  EXPECT_EQ(this->Read(most, uint64), Outcome(most, "", ""));
  EXPECT_EQ(this->Read("18446744073709551616", uint64), Outcome(most, "", "uint64 overflow"));
  // In 64 bits this wraps to about 1.16e19, which is still more than the 3e18 held before the last
  // digit. A check that only looks for a smaller result would miss it, while it would catch the
  // case above, which wraps to 0.
  EXPECT_EQ(this->Read("30000000000000000000", uint64), Outcome(most, "", "uint64 overflow"));
}

TYPED_TEST(Parser, DoublesEndWithTheText) {
  const auto number = [](auto& p) { return p.getDouble(); };
  EXPECT_EQ(this->Read(" 1.5e3x", number, true), Outcome("1500", "x", ""));
  // The C library's strtod would skip this blank by itself, so the parser has to refuse it when
  // skipping is off.
  EXPECT_EQ(this->Read(" 1.5", number), Outcome("0", " 1.5", "no double"));
  EXPECT_EQ(this->Read("2e", number), Outcome("2", "e", ""));
  EXPECT_EQ(this->Read("\v", number), Outcome("0", "\v", "no double"));
  EXPECT_EQ(this->Read("", number), Outcome("0", "", "no double"));
  // Only "1.2" lies within the length of 3, although more digits and an exponent follow in memory.
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // during the read.
  EXPECT_EQ(parse_of<TypeParam>(this->Text("1.25e7").c_str(), 3).getDouble(), 1.2);
}

TYPED_TEST(Parser, Words) {
  constexpr int kEitherQuote = PARSE_DQUOTES | PARSE_APOSTROPHES;
  const struct {
    const char* text;
    char terminator;
    int flags;
    Outcome expected;
    char found;
  } cases[] = {
      {" a b  ,c", ',', 0, {"a b", "c", ""}, ','},
      {"a,c", ',', PARSE_KEEP_TERMINATOR, {"a", ",c", ""}, ','},
      {"a\rb \r\nc", '\n', 0, {"a\rb", "c", ""}, '\n'},
      {"a ", ',', 0, {"a", "", "no term"}, 0},
      {"a", ',', PARSE_UNTIL_END, {"a", "", ""}, 0},
      {"a\tb,", ',', PARSE_UNTIL_WHITE, {"a", "b,", ""}, '\t'},
      {"  abc\tdef", ' ', PARSE_UNTIL_WHITE, {"abc", "\tdef", ""}, '\t'},
      {" ", ' ', PARSE_UNTIL_WHITE, {"", "", "empty word"}, 0},
      {"a\tb c", ' ', 0, {"a\tb", "c", ""}, ' '},
      {"", ' ', 0, {"", "", "no term+no word"}, 0},

      {R"(a"b,'" '" ' ,c)", ',', kEitherQuote, {R"(ab,' " )", "c", ""}, ','},
      {R"(a"b, )", ',', PARSE_DQUOTES, {"ab, ", "", "no end quote"}, 0},
      {R"("a,b"  ,c)", ',', PARSE_IN_DQUOTES, {"a,b", "c", ""}, ','},
      {"'a' b,", ',', PARSE_IN_APOSTROPHES, {"a", "b,", "wrong term"}, '\''},
      {"'a' ", ',', PARSE_IN_APOSTROPHES, {"a", "", "no term"}, '\''},
      {"'a' b", ' ', PARSE_IN_APOSTROPHES, {"a", " b", ""}, '\''},
      {"'a' \r\n b", '\n', PARSE_IN_APOSTROPHES, {"a", " b", ""}, '\n'},
      {"x,y", ',', PARSE_IN_DQUOTES, {"x", "y", "not quoted"}, ','},

      {R"(a\tb\\\ ,)", ',', PARSE_ESCAPES, {"a\tb\\ ", "", ""}, ','},
      {R"(\1011\x10042\u00431,)", ',', PARSE_ESCAPES, {"A1BC1", "", ""}, ','},
      {R"(\u41,)", ',', PARSE_ESCAPES, {"A", "", "short uint"}, ','},
      {R"(\8,)", ',', PARSE_ESCAPES, {{'\0', '8'}, "", "no uint"}, ','},
      {R"(a\,b,)", ',', PARSE_ESCAPES, {R"(a\,b)", "", "invalid esc"}, ','},
      {R"(a\)", ',', PARSE_ESCAPES, {R"(a\)", "", "lonely bs"}, 0},
      {R"("a\"b",)", ',', PARSE_ESCAPES | PARSE_IN_DQUOTES, {R"(a"b)", "", ""}, ','},
  };
  for (const auto& c : cases) {
    // The terminator has to be asked for in here, since the parser lives only inside Read.
    const auto word = [&](auto& p) {
      const auto read = p.getWord_until(c.terminator, c.flags);
      EXPECT_EQ(p.found_terminator(), c.found) << c.text;
      return read;
    };
    EXPECT_EQ(this->Read(c.text, word, true), c.expected) << c.text;
  }
  // Without skipping, the blanks on both sides belong to the word.
  EXPECT_EQ(this->Read(" a ,", [](auto& p) { return p.getWord_until(',', 0); }),
            Outcome(" a ", "", ""));
  // The same escape becomes two UTF-8 bytes in narrow text and one unit in wide text, which Shown
  // then narrows to E9.
  EXPECT_EQ(this->Read(R"(\u00e9)", [](auto& p) { return p.getWord(PARSE_ESCAPES); }),
            Outcome(sizeof(TypeParam) == 1 ? "\xC3\xA9" : "\xE9", "", ""));
}

TYPED_TEST(Parser, SkippingAWordReportsNothing) {
  // These inputs include ones that getWord_until reports, such as a missing terminator or a lonely
  // backslash; here the result alone tells. PARSE_UNTIL_END lets the end of the text count as
  // found, but not inside an open quote or after a lone backslash.
  const std::tuple<const char*, char, int, bool, const char*> cases[] = {
      {R"(a\,",",b)", ',', PARSE_ESCAPES | PARSE_DQUOTES, true, "b"},
      {" a", ' ', PARSE_UNTIL_WHITE, true, "a"},
      {"a,b", ',', PARSE_IN_DQUOTES | PARSE_KEEP_TERMINATOR, true, ",b"},
      {R"("a"b,)", ',', PARSE_IN_DQUOTES, false, "b,"},
      {R"("a,)", ',', PARSE_DQUOTES | PARSE_UNTIL_END, false, ""},
      {R"(a\)", ',', PARSE_ESCAPES | PARSE_UNTIL_END, false, ""},
      {"a", ',', 0, false, ""},
      {"a", ',', PARSE_UNTIL_END, true, ""},
  };
  for (const auto& [text, terminator, flags, found, rest] : cases) {
    const auto skip = [t = terminator, f = flags](auto& p) { return p.skip_until(t, f); };
    EXPECT_EQ(this->Read(text, skip, true), Outcome(found ? "1" : "0", rest, "")) << text;
  }
}

TYPED_TEST(Parser, FixedTexts) {
  const auto yes = this->Text("yes");
  // Both texts must match or the cursor stays where it was. Blanks and tabs may stand between
  // them, but a line break may not.
  const auto setting = [&](auto& p) { return p.skip2(this->Text("=").c_str(), yes.c_str()); };
  EXPECT_EQ(this->Read("= \tyes!", setting), Outcome("1", "!", ""));
  EXPECT_EQ(this->Read("=\nyes", setting), Outcome("0", "=\nyes", ""));
  EXPECT_EQ(this->Read("= ye", setting), Outcome("0", "= ye", ""));
  EXPECT_EQ(this->Read("yeti", [&](auto& p) { return p.skip(yes.c_str(), 2); }),
            Outcome("1", "ti", ""));
  // The length is given because the text holds a zero. That zero must stop the count at 3 and not
  // match the terminator of the set.
  EXPECT_EQ(this->Read({"eye\0s", 5}, [&](auto& p) { return p.skip_separ(yes.c_str()); }),
            Outcome("3", {'\0', 's'}, ""));
  // After the failed getSkip two units are left, so offset 2 is just past the end and must give 0
  // without a look at memory there.
  const auto expect_yes = [&](auto& p) { return p.getSkip(yes.c_str()), p.lookahead(2); };
  EXPECT_EQ(this->Read(" no", expect_yes, true), Outcome("0", "no", "can't skip yes"));
  EXPECT_EQ(this->Read(
                " ", [](auto& p) { return p.getChar(); }, true),
            Outcome("0", "", "no char"));
}

TYPED_TEST(Parser, StringsAreCutToFit) {
  const auto string_of = [](int size) {
    return [size](auto& p) {
      // The units after the question mark are zero, so the array is a terminated text even when
      // getStringTo leaves it alone.
      TypeParam destination[4] = {'?'};
      p.getStringTo(destination, size);
      return buff_of<TypeParam>(destination);
    };
  };
  EXPECT_EQ(this->Read("abc d", string_of(4)), Outcome("abc", " d", ""));
  // The size includes the terminator, so 4 leaves room for three units. The word is consumed
  // whole, even the part that was cut.
  EXPECT_EQ(this->Read("abcd e", string_of(4)), Outcome("abc", " e", "long string"));
  EXPECT_EQ(this->Read(" a", string_of(4)), Outcome("", " a", "empty string"));
  // With size 0 nothing may be written, not even a terminator, yet the word is consumed.
  EXPECT_EQ(this->Read("a", string_of(0)), Outcome("?", "", "oops string"));
}

TYPED_TEST(Parser, BinaryDataIsCountedInBytes) {
  constexpr bool kNarrow = sizeof(TypeParam) == 1;
  const auto binary_of = [](int size) { return [size](auto& p) { return p.getBinary(size); }; };
  // Two bytes are two narrow units, 1 + 2 * 256 = 513 in little-endian order, but a single wide
  // unit of value 1.
  EXPECT_EQ(this->Read("\1\2z", binary_of(2)),
            kNarrow ? Outcome("513", "z", "") : Outcome("1", "\2z", ""));
  // A refused length is still consumed, rounded up to whole units: three bytes take two wide units
  // and leave the c. Where the text is too short, as in the next case, nothing is consumed.
  EXPECT_EQ(this->Read("abc", binary_of(3)), Outcome("0", kNarrow ? "" : "c", "wrong len"));
  EXPECT_EQ(this->Read("abc", binary_of(8)), Outcome("0", "abc", "short binary"));

  const auto memory_of = [](int size) {
    return [size](auto& p) {
      uint32_t destination = 0;
      p.getMemoryTo(&destination, size);
      return destination;
    };
  };
  EXPECT_EQ(this->Read("\7z", memory_of(1)), Outcome("7", "z", ""));
  EXPECT_EQ(this->Read("a", memory_of(4)), Outcome("0", "a", "short mem"));
  EXPECT_EQ(this->Read("a", memory_of(-1)), Outcome("0", "a", "short mem"));
}

TEST(ParserReport, ShowsWhereTheReadBegan) {
  RecordingLog log(kKernelModule);
  // The excerpt starts after the skipped blank and shows 20 characters before the dots.
  parse_of<char>(" -3000000000 and so on", parse_of<char>::SKIP_WHITE).getInt();
  // The length of 5 also bounds the excerpt, which therefore ends at "great" and has no dots.
  parse_of<char16_t>(u"greater", 5).getSkip(u"äh");
  EXPECT_EQ(log.TakeTexts(),
            (std::vector<std::string>{"parse_r: int underflow  [-3000000000 and so o...]",
                                      "wparse_r: can't skip äh [great]"}));
}

}  // namespace
