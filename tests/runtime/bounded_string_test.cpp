/*
 * Tests the bounded string functions for their results and for the failures they report. Reports
 * gathers what a call reports and Take returns it as text, so the tables can state the expected
 * report beside the expected string.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/bounded_string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/reports.h"

namespace qel::test {
namespace {

TEST(FailureCallback, IsSwappedAskedForAndRemoved) {
  // An address of all ones is no callback but a question: the current callback is returned and
  // stays installed.
  const invalid_parameter_CB ask = reinterpret_cast<invalid_parameter_CB>(UINTPTR_MAX);
  const invalid_parameter_CB ours = [](const char*) { FAIL(); };
  EXPECT_EQ(set_invalid_parameter_CB(ours), nullptr);
  EXPECT_EQ(set_invalid_parameter_CB(ask), ours);
  EXPECT_EQ(set_invalid_parameter_CB(nullptr), ours);
  char text[2];
  // With the callback removed the cut copy still returns 1, and ours, which would fail the test,
  // is not called.
  EXPECT_EQ(strcpy_r(text, sizeof text, "long"), 1);
}

TEST(BoundedString, CopiesAndAppendsWhatFitsInBothWidths) {
  // size counts the terminator, and the target starts as "abc". Appending "def" at size 6 needs 7,
  // so it is cut to "abcde" and reported. At size 3 the old text itself is cut to "ab", which goes
  // unreported if there is nothing to append. Sizes 0 and SIZE_MAX are refused and leave the
  // target alone.
  const struct {
    bool append;
    size_t size;
    std::string source, expected, tags;
  } cases[] = {
      {false, 4, "xyz", "xyz", ""},
      {false, 4, "wxyz", "wxy", "cpy_r small"},
      {false, 1, "", "", ""},
      {false, 1, "x", "", "cpy_r small"},
      {false, 0, "x", "abc", "cpy_r params"},
      {false, SIZE_MAX, "x", "abc", "cpy_r params"},
      {true, 6, "de", "abcde", ""},
      {true, 6, "def", "abcde", "cat_r small"},
      {true, 3, "", "ab", ""},
      {true, 3, "x", "ab", "cat_r small"},
      {true, 0, "x", "abc", "cat_r params"},
  };
  Reports reports;
  for (const auto& [append, size, source, expected, tags] : cases) {
    SCOPED_TRACE(source + " into " + std::to_string(size));
    char narrow[8] = "abc";
    // A call returns 1 exactly when it reports something, so the expected tags also give the
    // expected result.
    EXPECT_EQ((append ? strcat_r : strcpy_r)(narrow, size, source.c_str()), !tags.empty());
    EXPECT_EQ(narrow, expected);
    EXPECT_EQ(reports.Take(), tags);

    char16_t wide[8] = u"abc";
    const std::u16string wide_source(source.begin(), source.end());
    EXPECT_EQ((append ? wcscat_r : wcscpy_r)(wide, size, wide_source.c_str()), !tags.empty());
    EXPECT_EQ(wide, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(reports.Take(), tags);
  }
}

TEST(BoundedString, ReadsNoFurtherThanItMust) {
  // The vector holds no terminator, so a memory checker can catch a read past the third character.
  const std::vector<char> unterminated = {'1', '2', '3'};
  char target[3];
  EXPECT_EQ(strcpy_r(target, sizeof target, unterminated.data()), 1);
  EXPECT_EQ(strnlen_r(unterminated.data(), 3), 3);
  EXPECT_EQ(strntoui_r(unterminated.data(), 10, 3, nullptr), 123u);
  EXPECT_EQ(strnlen_r(nullptr, -1), 0);
  EXPECT_EQ(wcsnlen_r(u"ab", 5), 2);
}

TEST(BoundedString, SplitsWideTextIntoTokens) {
  char16_t text[] = u",a,;bc,,";
  char16_t* position = nullptr;
  // Runs of delimiters count as one and leading ones are skipped, so no empty tokens appear. At
  // the end position rests on the terminator, 8 units in.
  EXPECT_EQ(wcstok_r(text, u",;", &position), std::u16string(u"a"));
  EXPECT_EQ(wcstok_r(nullptr, u",;", &position), std::u16string(u"bc"));
  EXPECT_EQ(wcstok_r(nullptr, u",;", &position), nullptr);
  EXPECT_EQ(position, text + 8);

  char16_t whole[] = u"a b";
  EXPECT_EQ(wcstok_r(whole, u"", &position), std::u16string(u"a b"));
  EXPECT_EQ(wcstok_r(nullptr, u"", &position), nullptr);
}

TEST(BoundedString, ReadsLeadingDigits) {
  // used counts the digits taken. Base 8, a sign or a negative limit takes none, and 4294967297,
  // which is 2^32 + 1, wraps to 1 with all ten digits taken.
  const struct {
    const char* text;
    int base, limit;
    unsigned value;
    int used;
  } cases[] = {{"1aZ", 16, 5, 0x1A, 2}, {"1aZ", 10, 5, 1, 1}, {"17", 8, 5, 0, 0},
               {"-1", 10, 5, 0, 0},     {"12", 10, -1, 0, 0}, {"4294967297", 10, 20, 1, 10}};
  for (const auto& c : cases) {
    // Starts at -1 so that a call that fails to write the count is noticed.
    int used = -1;
    EXPECT_EQ(strntoui_r(c.text, c.base, c.limit, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
}

}  // namespace
}  // namespace qel::test
