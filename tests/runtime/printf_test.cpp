/*
 * Checks the printf family in its narrow and wide engines, first against the C library and then
 * for the conversions, repairs and reports of its own. Narrow and Wide format the same arguments
 * through the two engines; CompareWithCLibrary sets both against snprintf over a grid of formats,
 * and Expect sets both against a literal text and the tags gathered by Reports. Tests whose result
 * depends on the unit call Narrow or Wide directly. The rest cover reads at the edge of memory,
 * cutting to an array and texts on the heap.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/text_holders.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/reports.h"

namespace qel::test {
namespace {

std::string Narrow(const char* format, auto... arguments) {
  buff_of<char> text;
  const int length = asprintf_r(text, format, arguments...);
  // Built from the returned length, so a zero character in the output is kept and a wrong length
  // shows as a mismatch.
  return {text.str(), static_cast<size_t>(length)};
}

std::u16string Wide(const char* format, auto... arguments) {
  buff_of<char16_t> text;
  const int length = aswprintf_r(text, Utf8toUtf16(format), arguments...);
  return {text.str(), static_cast<size_t>(length)};
}

std::string ByCLibrary(const char* format, auto value) {
  char text[4096];
  // Cuts at 4095 characters, which the test of large precisions relies on.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Every subset of the flags, with a range of widths and precisions, in both engines.
template <class Value>
void CompareWithCLibrary(std::string flags, const std::string& conversion,
                         std::initializer_list<Value> values) {
  for (unsigned subset = 0; subset < 1u << flags.size(); ++subset) {
    std::string start = "<%";
    // Bit i of the subset decides whether flag i is appended once or not at all: subset 5 of "-0+
    // " gives "-+".
    for (size_t i = 0; i < flags.size(); ++i) start.append(subset >> i & 1, flags[i]);
    for (const char* width : {"", "3", "26"}) {
      for (const char* precision : {"", ".", ".1", ".4", ".23"}) {
        const std::string format = start + width + precision + conversion + ">";
        for (const Value value : values) {
          const std::string expected = ByCLibrary(format.c_str(), value);
          ASSERT_EQ(Narrow(format.c_str(), value), expected) << format;
          ASSERT_EQ(Wide(format.c_str(), value), Utf8toUtf16(expected.c_str()).str()) << format;
        }
      }
    }
  }
}

// Checks both engines, and that each reports exactly `tags`.
void Expect(const std::string& expected, const char* tags, const char* format, auto... arguments) {
  SCOPED_TRACE(format);
  Reports reports;
  EXPECT_EQ(Narrow(format, arguments...), expected);
  // Take also empties the record, so the tags of the wide engine are compared on their own below.
  EXPECT_EQ(reports.Take(), tags);
  const std::u16string wide = Wide(format, arguments...);
  EXPECT_EQ(reports.Take(), tags);
  // The conversion back stops at the first zero, so output that holds a zero character has to be
  // checked through Narrow instead.
  EXPECT_EQ(Utf8Str(wide.c_str()).str(), expected);
}

TEST(Printf, IntegersAgreeWithTheCLibrary) {
  for (const char letter : std::string("diuoxX")) {
    const char* const flags = letter == 'd' || letter == 'i' ? "-0+ " : "-0#";
    for (const std::string size : {"", "hh", "h"}) {
      CompareWithCLibrary(flags, size + letter, {0, 1, -1, 8, 200, 40000, INT_MAX, INT_MIN});
    }
    // These sizes are read as 64 bits, so the values are long long. The size l is left out,
    // because here it means 32 bits, as the test of %ld with an int shows.
    for (const std::string size : {"ll", "z", "j", "t"}) {
      CompareWithCLibrary(flags, size + letter, {0LL, -5LL, 1LL << 32, LLONG_MAX, LLONG_MIN});
    }
  }
}

TEST(Printf, FloatsAgreeWithTheCLibrary) {
  for (const char* letter : {"f", "e", "E", "g", "G"}) {
    // The values sit on edges: 0.5 and 2.5 are ties that round to even, 9.9996 carries into a new
    // digit at four significant ones, and 1e-4 and 9.9e-5 lie on the two sides of the point where
    // %g turns to an exponent.
    CompareWithCLibrary("-0+ #", letter,
                        {0.0, -0.0, 0.5, 2.5, -1.0 / 3, 9.9996, 1e-4, 9.9e-5, 100000.0, 1234567.0,
                         1e23, DBL_MAX, DBL_TRUE_MIN, -HUGE_VAL, std::nan("")});
  }
}

TEST(Printf, AsciiTextAgreesWithTheCLibrary) {
  CompareWithCLibrary<const char*>("-", "s", {"", "a", "seven 7"});
  CompareWithCLibrary("-", "c", {'a', '%'});
}

TEST(Printf, HasItsOwnConversions) {
  // The apostrophe groups decimal digits in threes with commas, and hexadecimal and binary digits
  // in fours with apostrophes. Zeros that the precision adds are grouped too.
  Expect("1,234,567 -123 123'4567", "", "%'d %'d %'x", 1234567, -123, 0x1234567);
  Expect("000,042 0b101 0 1111'1111", "", "%'.6d %#b %#b %'hhb", 42, 5, 0, -1);
  // 64 digits and the 15 separators between their groups of four make 79.
  EXPECT_EQ(Narrow("%'llb", -1LL).size(), 79u);
  Expect("-1 -1 4294967296 4294967296", "", "%ld %I32d %I64d %Iu", -1, -1, 1LL << 32, 1LL << 32);
  Expect("0x00000000000000AB 0x00AB 0x0", "", "%p %.4p %p", (void*)0xAB, (void*)0xAB, nullptr);
  // The null pointer is padded to 18, the length of 0x and 16 digits.
  Expect(std::string(15, ' ') + "0x0", "", "%#p", nullptr);
  Expect("1.500000", "", "%Lf", 1.5);
  Expect("1  |  2|ab", "", "%*d|%*d|%.*s", -3, 1, 3, 2, 2, "abc");
  // %/ adds a backslash unless the text so far ends in a backslash, a slash or a colon, so only
  // the first of the four adds one.
  Expect("a\\b/c:%", "", "a%/%/b/%/c:%/%%");
  Expect("0000A 000ab", "", "%05c %05s", 'A', "ab");
  // A precision too small for the six characters of "(null)" leaves it out whole instead of
  // cutting it.
  Expect("(null)|  (null)||", "", "%s|%8S|%8.5s|", nullptr, nullptr, nullptr);
  Expect("|  |", "", "%#c|%#2c|", 0, 0);
  EXPECT_EQ(Narrow("%c", 0), std::string(1, '\0'));
}

TEST(Printf, ReportsAndRepairsMistakes) {
  Expect("a%", "wrong Format", "a%");
  // A conversion that is not understood is copied as it stands and takes no argument, so %d still
  // gets the 1.
  Expect("%-5q 1", "wrong Format", "%-5q %d", 1);
  Expect("%n", "wrong Format", "%n");
  Expect("%Ť", "wrong Format", "%Ť");
  Expect("a", "prf_r %/", "%/a");
  Expect("abc", "Precision<0", "%.*s", -1, "abc");
  Expect("5", "extra Length", "%#wd", 5);
  Expect("5", "extra Flag", "%+u", 5);
  Expect("é", "extra ch Length", "%llC", 0xE9);
  Expect("a", "extra #", "%#s", "a");
  Expect("a", "extra Precision", "%.0c", 'a');
  Expect("  05", "Precision ignores 0", "%04.2d", 5);
  Expect("+5 ", "- ignores 0,+ ignores <space>", "%-0+ 3d", 5);
  // The width is held to 4095: 4094 blanks and the digit.
  Expect(std::string(4094, ' ') + "1", "large Width", "%99999999999g", 1.0);
  // In full this would be a sign, 309 digits, a point and 4087 decimals, 4398 characters;
  // ByCLibrary keeps the first 4095, and both engines must end there too.
  Expect(ByCLibrary("%.4087f", -DBL_MAX), "large Precision", "%.5000f", -DBL_MAX);
  // In little-endian memory these two units are the bytes of "abcd", as if narrow text had been
  // passed for %S. The text is reported but still printed as wide, and %ls accepts it without a
  // report.
  Expect("扡摣", "prf_r char?", "%S", u"\x6261\x6463");
  Expect("扡摣", "", "%ls", u"\x6261\x6463");
  Expect("?", "illeg wchar", "%lC", 0x110000);
}

TEST(Printf, ConvertsTextAndCountsInTheRightUnits) {
  Expect("é€😀é€😀é", "", "%s%S%hS%ws%lC%ls", "é", u"€", "😀", u"é", 0x20AC, u"😀é");
  // %lc keeps only the low 16 bits, so 0x120AC prints as 0x20AC, while %lC and %llc take the whole
  // code point.
  Expect("€€😀😀a", "", "%C%lc%lC%llc%hC", 0x20AC, 0x120AC, 0x1F600, 0x1F600, 'a');

  // Precision counts bytes here and drops a character that does not fit whole: a and é need three.
  // With # it counts UTF-16 units, and with h it cuts between any two bytes.
  EXPECT_EQ(Narrow("%.2s|%#.2s|%.2hs", "aéb", "aéb", "aéb"), "a|aé|a\xC3");
  EXPECT_EQ(Narrow("%3s|%#3s|%3S|%#3S", "é", "é", u"é", u"é"), " é|  é| é|  é");
  EXPECT_EQ(Narrow("%.4S|%#.2S|%#.3S", u"é€", u"é😀", u"é😀"), "é|é|é😀");
  EXPECT_EQ(Narrow("%3C|%#3C|%C", 0xE9, 0xE9, 0xECFF), " é|  é|\xFF");
  EXPECT_EQ(Wide("%.2s|%#.3s|%3s", "é😀", "éé", "😀"), u"é|é| 😀");
  EXPECT_EQ(Wide("%.2S|%#.3S|%3lC", u"é😀", u"é😀é", 0x1F600), u"é|é😀|  😀");
  // A byte that is not valid UTF-8 becomes 0xEC00 plus its value in wide text, and %C turns 0xECFF
  // back into the byte FF above.
  EXPECT_EQ(Wide("%c%s", '\xE9', "\xE9"), u"é\xECE9");
}

TEST(Printf, ReadsNoArgumentBeyondItsEnd) {
  const std::vector<char> one = {'a', 0};
  const std::vector<char> bytes = {'a', 'b'};
  const std::vector<char16_t> units = {u'扡'};
  Expect("a ab", "", "%s %.2s", one.data(), bytes.data());
  Expect("ab 扡", "", "%#.2s %#.1S", bytes.data(), units.data());
}

// Units that end where readable memory ends, so that a read past them faults in any build.
template <class T>
class AtTheEndOfMemory {
 public:
  // Maps two pages, makes the second unreadable and puts the units right before the border.
  explicit AtTheEndOfMemory(std::basic_string_view<T> units)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        start_(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    EXPECT_NE(start_, MAP_FAILED);
    EXPECT_EQ(mprotect(static_cast<char*>(start_) + page_, page_, PROT_NONE), 0);
    units_ = reinterpret_cast<T*>(static_cast<char*>(start_) + page_) - units.size();
    std::memcpy(units_, units.data(), units.size() * sizeof(T));
  }
  AtTheEndOfMemory(const AtTheEndOfMemory&) = delete;
  AtTheEndOfMemory& operator=(const AtTheEndOfMemory&) = delete;
  ~AtTheEndOfMemory() { munmap(start_, 2 * page_); }

  const T* get() const { return units_; }

 private:
  // Must stay declared before start_, whose initializer uses it.
  size_t page_;
  void* start_;
  T* units_;
};

// A text that is cut by its precision need not be terminated: no unit past the precision can change
// the output. Text whose precision counts the other encoding's units is only safe for UTF-16, since
// a UTF-8 character may take up to three bytes for each unit of UTF-16.
TEST(Printf, ReadsNoTextBeyondItsPrecision) {
  // A high surrogate at the end invites a look at the next unit for its partner, which here would
  // fault. Being incomplete, it is dropped and adds nothing to the width.
  const AtTheEndOfMemory<char16_t> high_last(u"ab\xD83D");
  const AtTheEndOfMemory<char16_t> pair_last(u"a😀");
  const struct {
    const char* format;
    const char16_t* text;
    std::string narrow;
    std::u16string wide;
  } cases[] = {
      {"%.3S|", high_last.get(), "ab|", u"ab|"},
      {"%#.3S|", high_last.get(), "ab|", u"ab|"},
      {"%-6.3S|", high_last.get(), "ab    |", u"ab    |"},
      {"%5.3ls|", high_last.get(), "   ab|", u"   ab|"},
      {"%.2S|", pair_last.get(), "a|", u"a|"},
      {"%.3S|", pair_last.get(), "a|", u"a😀|"},
      {"%#.3S|", pair_last.get(), "a😀|", u"a😀|"},
  };
  for (const auto& [format, text, narrow, wide] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EQ(Narrow(format, text), narrow);
    EXPECT_EQ(Wide(format, text), wide);
  }
  // Where the bytes left could not show even a lone surrogate, its partner is not looked for.
  const AtTheEndOfMemory<char16_t> high_alone(u"\xDBFF");
  EXPECT_EQ(Narrow("%.4S|%.2S|%.1S|", high_last.get(), high_alone.get(), high_alone.get()),
            "ab|||");
  const AtTheEndOfMemory<char> lead_last("ab\xF0");
  const AtTheEndOfMemory<char> sequence_last("a\xF0\x9F\x98\x80");
  EXPECT_EQ(Narrow("%.3s|%-4.3hs|%.5s", lead_last.get(), lead_last.get(), sequence_last.get()),
            "ab|ab\xF0 |a😀");
  EXPECT_EQ(Wide("%#.3s|%#.5s", lead_last.get(), sequence_last.get()), u"ab|a😀");
}

TEST(Printf, CutsToAnArray) {
  Reports reports;
  char text[5];
  EXPECT_EQ(sprintf_r(text, "abcd"), 4);
  EXPECT_EQ(reports.Take(), "");
  // sprintf_r returns what it stored, 4 of the 8 characters, and reports the cut; snprintf_r below
  // returns the full length, 2 + 3 + 9 = 14, as if there were room.
  EXPECT_EQ(sprintf_r(text, sizeof text, "ab%dgh", 1234), 4);
  EXPECT_STREQ(text, "ab12");
  EXPECT_EQ(reports.Take(), "prf_r small");
  EXPECT_EQ(snprintf_r(text, sizeof text, "ab%S%9d", u"€", 1), 14);
  EXPECT_STREQ(text, "ab");
  // The two widths add up to more than an int holds, and the count stops at INT_MAX instead of
  // wrapping.
  EXPECT_EQ(snprintf_r(text, sizeof text, "%*d%*d", INT_MIN, 1, INT_MAX, 1), INT_MAX);

  // Nothing stale or later shows in the room that a cut character leaves.
  EXPECT_EQ(sprintf_r(text, sizeof text, "x%sy", "a€"), 2);
  EXPECT_STREQ(text, "xa");
  char16_t wide[3];
  EXPECT_EQ(swprintf_r(wide, 3, u"a%S", u"😀"), 1);
  EXPECT_EQ(wide, std::u16string(u"a"));

  // Drops the tags raised so far, so that the last check sees only those of the two refused sizes.
  reports.Take();
  EXPECT_EQ(sprintf_r(text, 0, "b") + sprintf_r(text, SIZE_MAX, "b"), 0);
  EXPECT_STREQ(text, "xa");
  EXPECT_EQ(reports.Take(), "prf_r maxlen,prf_r maxlen");
}

TEST(Printf, TakesWideTextByDefaultInTheTForms) {
  char16_t text[16];
  // In this form plain %s and %c take wide arguments and %S and %C narrow ones, while h and l
  // still fix the width.
  swprintf_rt(text, 16, u"%s%c%S%C%hs%lS", u"é", u'€', "é", 'a', "b", u"c");
  EXPECT_EQ(text, std::u16string(u"é€éabc"));
}

TEST(Printf, ReplacesOrExtendsHeapTextsAndBuffers) {
  char* text = nullptr;
  EXPECT_EQ(reasprintf_r(&text, "%600s", "dir"), 600);
  // The old text is also an argument, so it may be released only after the new one is complete:
  // 600 + 1 + 600 characters.
  EXPECT_EQ(reasprintf_r(&text, "%/%s", text), 1201);
  EXPECT_EQ(text, Narrow("%600s\\%600s", "dir", "dir"));
  std::free(text);

  char16_t stale[] = u"stale";
  char16_t* wide = stale;
  // aswprintf_r overwrites the pointer without freeing what it held, here an array that is not on
  // the heap. The reaswprintf_r call extends the text, and the caller frees the result.
  EXPECT_EQ(aswprintf_r(&wide, u"%d", 1), 1);
  EXPECT_EQ(reaswprintf_r(&wide, u"%d", 2), 2);
  EXPECT_EQ(wide, std::u16string(u"12"));
  std::free(wide);

  buff_of<char> buffer = "old";
  EXPECT_EQ(asprintf_r(buffer, "dir"), 3);
  // %/ looks at the text already in the buffer, so it adds its backslash although it opens the
  // format.
  EXPECT_EQ(reasprintf_r(buffer, "%/%d", 1), 5);
  EXPECT_STREQ(buffer, "dir\\1");
}

}  // namespace
}  // namespace qel::test
