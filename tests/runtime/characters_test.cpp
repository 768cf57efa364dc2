/*
 * Compares the character functions with the installed Unicode database, with fixed counts and with
 * one another. ReadRows splits a database file into fields, and AssignedInUnicode11 narrows the
 * comparison to characters that the tables can know. The remaining tests cover what the database
 * does not say: extra numerals, distances between mirrored partners, strided text, Hong Kong
 * forms, ASCII folding and number parsing.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// The rows of a file of the installed Unicode Character Database.
std::vector<Fields> ReadRows(const std::string& name) {
  std::vector<Fields> rows;
  std::ifstream file("/usr/share/unicode/" + name);
  for (std::string line; std::getline(file, line);) {
    // Comment lines become empty here and drop out as rows without fields.
    std::istringstream fields(line.substr(0, line.find('#')));
    Fields row;
    // An empty last field yields no entry, so rows of UnicodeData.txt have 14 or 15 fields. Field
    // 13, the lower case, is present either way.
    for (std::string field; std::getline(fields, field, ';');) row.push_back(field);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// std::stoi stops at the first character that is no digit, so a range such as 0041..005A gives its
// start, 0x41.
int Hex(const std::string& text) { return std::stoi(text, nullptr, 16); }

// The installed database is newer than our tables.
std::vector<bool> AssignedInUnicode11() {
  // Covers all of Unicode, although only 16-bit characters are marked, because the caller looks up
  // each row of UnicodeData.txt, even those beyond U+FFFF.
  std::vector<bool> assigned(0x110000);
  for (const Fields& row : ReadRows("DerivedAge.txt")) {
    const size_t dots = row[0].find("..");
    const int last = Hex(dots == std::string::npos ? row[0] : row[0].substr(dots + 2));
    if (last > 0xFFFF || std::stod(row[1]) > 11) continue;
    for (int code = Hex(row[0]); code <= last; ++code) assigned[code] = true;
  }
  return assigned;
}

int BidiClassNamed(const std::string& name) {
  // The position of a name is the number of its class, so the order must match the BIDI constants.
  // Of the names not listed, those ending in I, such as LRI, are isolates and the rest embeddings.
  static const Fields names = {"L",  "R",   "AL", "EN", "ES", "ET", "AN",
                               "CS", "NSM", "BN", "B",  "S",  "WS", "ON"};
  const auto known = std::ranges::find(names, name);
  if (known != names.end()) return static_cast<int>(known - names.begin());
  return name.back() == 'I' ? BIDI_ISOLATE : BIDI_EMBEDDING;
}

TEST(Characters, AgreeWithTheUnicodeDatabase) {
  const std::vector<bool> assigned = AssignedInUnicode11();
  int checked = 0;
  for (const Fields& row : ReadRows("UnicodeData.txt")) {
    const int unit = Hex(row[0]);
    if (!assigned[unit]) continue;
    ++checked;
    const std::string& category = row[2];
    // These ideographs count as digits here but not in the database. It lists unified ideographs
    // only by the ends of their range, so U+4E00 gets a row and the other numerals among them do
    // not.
    const bool numeral = unit == 0x3007 || unit == 0x4E00 || unit == 0xF9B2;
    EXPECT_EQ(isupper_uni(unit), category == "Lu") << row[0];
    EXPECT_EQ(islower_uni(unit), category == "Ll") << row[0];
    EXPECT_EQ(isspace_uni(unit), category == "Zs") << row[0];
    EXPECT_EQ(isdigit_uni(unit), category == "Nd" || numeral) << row[0];
    if (!numeral) {
      // Anything but a digit yields its low four bits: 'A', 0x41, gives 1.
      EXPECT_EQ(tovalue_uni(unit), category == "Nd" ? std::stoi(row[6]) : unit % 16) << row[0];
    }
    EXPECT_EQ(tolower_uni(unit, 0), row[13].empty() ? unit : Hex(row[13])) << row[0];
    const bool reclassified_since = unit == 0x166D || unit == 0x1734 || unit == 0xA9BD;
    if (!reclassified_since) {
      EXPECT_EQ(bidiclass_uni(unit), BidiClassNamed(row[4])) << row[0];
    }
  }
  // Also catches a missing database file, which reads as no rows and would leave nothing to
  // compare.
  EXPECT_GT(checked, 16'000);
}

TEST(Characters, GoBeyondTheDatabase) {
  // The index of a numeral is its value, except for the last one, a second form of zero at index
  // 10.
  const std::u16string_view numerals = u"〇一二三四五六七八九零";
  for (int value = 0; value <= 10; ++value) {
    EXPECT_TRUE(isdigit_uni(numerals[value]));
    EXPECT_EQ(tovalue_uni(numerals[value]), value % 10);
  }
  EXPECT_EQ(tolower_uni('I', TOLOWER_TURKISH), u'ı');
  EXPECT_EQ(tolower_uni('J', TOLOWER_TURKISH), u'j');
  // Unassigned, but the Hebrew block defaults to right to left.
  EXPECT_EQ(bidiclass_uni(0x05FF), BIDI_R);
  EXPECT_EQ(bidiclass_uni(0xFFFF), BIDI_ON);
}

TEST(Characters, MirrorsAndBracketsLeadBack) {
  int mirrors = 0;
  int brackets = 0;
  for (int unit = 0; unit <= 0xFFFF; ++unit) {
    if (const int distance = ismirror_uni(unit)) {
      ++mirrors;
      // The distance leads to the partner and its negative leads back: ( gives 1 and ) gives -1.
      EXPECT_EQ(ismirror_uni(unit + distance), -distance) << unit;
    }
    if (const int bracket = isbracket_uni(unit)) {
      ++brackets;
      // The low 16 bits hold the distance to the partner, while the sign of the whole number tells
      // opening from closing. Hence U+298F gives 0xFFFF: positive because it opens, with -1 in the
      // low half.
      EXPECT_EQ(static_cast<int16_t>(bracket), ismirror_uni(unit)) << unit;
      EXPECT_EQ(isbracket_uni(unit + ismirror_uni(unit)) < 0, bracket > 0) << unit;
    }
  }
  EXPECT_EQ(mirrors, 402);
  EXPECT_EQ(brackets, 102);
  EXPECT_EQ(isbracket_uni('['), 2);
  EXPECT_EQ(isbracket_uni(0x298F), 0xFFFF);  // It opens, and its partner lies below it.
  EXPECT_EQ(ismirror_uni(0x3008), 0);
}

TEST(Characters, LengthTakesInMarksOrTheLowSurrogate) {
  // Characters lie 4 bytes apart, with dashes as filler. The a takes in both marks for a length of
  // 3, the high surrogate takes its low half but not the mark after it, and positions outside the
  // six characters give 0.
  const std::u16string_view text = u"a-\u0301-\u0302-\xD840-\xDC00-\u0301-";
  std::vector<int> lengths;
  for (int i = -1; i <= 6; ++i) lengths.push_back(onechar_length_uni(text.data(), 4, 6, i));
  EXPECT_EQ(lengths, (std::vector{0, 3, 2, 1, 2, 2, 1, 0}));
}

TEST(Characters, HongKongForms) {
  using Units = std::array<char16_t, 2>;
  const std::map<char16_t, Units> conversions = {
      {0xE000, {0xD841, 0xDD47}}, {0xF325, {0x00CA, 0x0304}}, {0xF346, {0x00EA, 0x030C}},
      {0xF266, {0, 0x43F0}},      {0xEC77, {0, 0x9FD0}},      {0xF83C, {0, 0xF83C}},
      {0xDFFF, {0, 0xDFFF}}};
  for (const auto& [unit, expected] : conversions) {
    Units result{1, 1};
    // A single unit goes into the second place with 0 in the first. An unconverted character comes
    // back as itself, so the call returns true only if that place differs from the input.
    EXPECT_EQ(hkscs_PUAconvert_uni(unit, result.data()), expected[1] != unit);
    EXPECT_EQ(result, expected);
  }
  int converted = 0;
  int preferred = 0;
  for (int unit = 0; unit <= 0xFFFF; ++unit) {
    converted += hkscs_PUAconvert_uni(unit, nullptr);
    preferred += hkscs_HKpreferred_uni(unit, nullptr);
  }
  EXPECT_EQ(converted, 2357);
  EXPECT_EQ(preferred, 22);

  char16_t form = 0;
  EXPECT_TRUE(hkscs_HKpreferred_uni(0x95B1, &form));
  EXPECT_EQ(form, 0x95B2);
  // The output is written even when there is no preferred form; it then receives the character
  // itself.
  EXPECT_FALSE(hkscs_HKpreferred_uni('a', &form));
  EXPECT_EQ(form, 'a');
}

TEST(Characters, OnlyAsciiLettersFold) {
  // The result is the difference of the folded units, c minus e being -2, but -1 if the first text
  // ends early. Bytes compare as unsigned, which puts \xC4 above a.
  EXPECT_EQ(stricmp_r("abc", "ABE"), -2);
  EXPECT_EQ(stricmp_r("", "x"), -1);
  EXPECT_EQ(stricmp_r("X", ""), 'x');
  EXPECT_EQ(stricmp_r("\xC4", "a"), 0xC4 - 'a');
  EXPECT_EQ(wcsicmp_r(u"Zä", u"zÄ"), 0x20);
  EXPECT_EQ(strnicmp_r("aBc", "Abd", 2), 0);
  EXPECT_EQ(wcsnicmp_r(u"a", u"Ab", 5), -1);

  char narrow[] = "@AZ[\xC4";
  char16_t wide[] = u"@AZ[Ä";
  EXPECT_STREQ(strlwr_r(narrow), "@az[\xC4");
  EXPECT_EQ(std::u16string(wcslwr_r(wide)), u"@az[Ä");
}

TEST(Characters, WideDoublesReadAsNarrowOnesDo) {
  // The 1 is the 401st decimal and the exponent shifts it back, so the value is 1. A reader that
  // cut long input at a fixed length would lose the digit or the exponent.
  const std::string many_digits = "0." + std::string(400, '0') + "1e+401";
  for (const std::string narrow : {"  1.5e3xyz", "abc", " ", "-", "-0x1.8p-1,", "1e+", "1-2",
                                   "+inf", "nan(a_1)2", "1e999", many_digits.c_str()}) {
    const std::u16string wide(narrow.begin(), narrow.end());
    char* narrow_end = nullptr;
    char16_t* wide_end = nullptr;
    const double expected = strtod_r(narrow.c_str(), &narrow_end);
    const double value = wcstod_r(wide.c_str(), &wide_end);
    // NaN equals nothing, itself included, so it needs a test of its own.
    EXPECT_TRUE(value == expected || (std::isnan(value) && std::isnan(expected))) << narrow;
    EXPECT_EQ(wide_end - wide.c_str(), narrow_end - narrow.c_str()) << narrow;
  }
  // errno is cleared first because a successful call need not reset it.
  errno = 0;
  EXPECT_EQ(wcstod_r(u"1e999", nullptr), HUGE_VAL);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(wcstod_r(u"\x01 1.5\u0135", nullptr), 1.5);  // The low byte of U+0135 is "5".
}

}  // namespace
