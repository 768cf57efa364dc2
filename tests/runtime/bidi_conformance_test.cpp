// bidi_page against Unicode's own test file. Every line must come out in Unicode's order, or owe
// its difference to one of the ways in which our algorithm is reduced.
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Case {
  std::u16string text;
  bool left_to_right = false;
  std::vector<uint32_t> order;  // Without the boundary neutrals.
};

// "code points; paragraph direction; resolved paragraph level; levels; order"
Case Parse(const std::string& line) {
  Case parsed;
  char* next = const_cast<char*>(line.c_str());
  while (*next != ';') parsed.text += static_cast<char16_t>(std::strtoul(next, &next, 16));
  parsed.left_to_right = next[3] == '0';
  next = const_cast<char*>(line.c_str()) + line.rfind(';') + 1;
  while (*next != '\0') parsed.order.push_back(std::strtoul(next, &next, 10));
  return parsed;
}

bool IsExplicitControl(char16_t unit) {
  return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

enum class Marks { kAfterBase, kReversedWithBase };

bool Agrees(const Case& test, Marks marks = Marks::kAfterBase) {
  bidi_page page;
  page.left_to_right = test.left_to_right;
  page.set_line(test.text.data(), static_cast<int>(test.text.size()));
  page.convert_logical_to_display_ordering(false);
  std::vector<uint32_t> order;
  for (int i = 0; i < page.count; ++i) {
    const bidi_char& record = *page.display[i];
    const bool reversed = marks == Marks::kReversedWithBase && record.direction == BIDI_R;
    const uint32_t size = record.base_units + record.marks;
    for (uint32_t n = 0; n < size; ++n) {
      const uint32_t index = record.first + (reversed ? size - 1 - n : n);
      if (bidiclass_uni(test.text[index]) != BIDI_BN) order.push_back(index);
    }
  }
  return order == test.order;
}

// A reduction counts as the cause only if the line agrees once its effect is undone.
std::string Verdict(Case test) {
  if (Agrees(test)) return "agrees";
  if (Agrees(test, Marks::kReversedWithBase)) return "marks stay behind their base";

  std::ranges::replace(test.text, u'\u3008', u'\u2329');
  std::ranges::replace(test.text, u'\u3009', u'\u232A');
  if (Agrees(test)) return "brackets at U+30xx are not paired";
  return "unexplained";
}

TEST(BidiConformance, DiffersFromUnicodeOnlyWhereItIsReduced) {
  std::ifstream file("/usr/share/unicode/BidiCharacterTest.txt");
  std::map<std::string, int> verdicts;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const Case test = Parse(line);
    if (std::ranges::any_of(test.text, IsExplicitControl)) continue;
    const std::string verdict = Verdict(test);
    EXPECT_NE(verdict, "unexplained") << line;
    ++verdicts[verdict];
  }
  EXPECT_GT(verdicts["agrees"], 91'000);
  for (const auto& [verdict, lines] : verdicts) std::printf("%6d %s\n", lines, verdict.c_str());
}

}  // namespace
