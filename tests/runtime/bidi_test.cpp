/*
 * Runs bidi_page over short lines and compares what it would display with literals. SetLine turns
 * a sketch into real letters, a conversion puts the records in display order, and Displayed turns
 * them back into a sketch. Ordered chains these steps for logical text, while Shaped leaves the
 * order alone and looks at the Arabic forms.
 */
#include <gtest/gtest.h>
#include <qeldiag/qeldiag.h>

#include <string>
#include <string_view>

namespace {

// In these tests A to Z stand for Hebrew letters and # for an Arabic one.
constexpr char16_t kAlef = 0x05D0;
constexpr char16_t kArabicBeh = 0x0628;

void SetLine(bidi_page& page, std::u16string_view sketch) {
  std::u16string line(sketch);
  for (char16_t& unit : line) {
    if (unit >= 'A' && unit <= 'Z') unit = unit - 'A' + kAlef;
    if (unit == '#') unit = kArabicBeh;
  }
  page.set_line(line.c_str());
}

std::u16string Displayed(const bidi_page& page) {
  std::u16string line;
  for (int i = 0; i < page.count; ++i) {
    const bidi_char& record = *page.display[i];
    char16_t unit = record.shown;
    if (unit >= kAlef && unit < kAlef + 26) unit = unit - kAlef + 'A';
    // A record with shown 0 is hidden, yet its marks are still appended below. Marks keep their
    // logical order after the base even in right-to-left text.
    if (unit != 0) line += unit == kArabicBeh ? u'#' : unit;
    line.append(page.text + record.first + record.base_units, record.marks);
  }
  return line;
}

// Without left_to_right even a purely Latin paragraph runs right to left: "a \tb" comes out as
// "b\t a".
std::u16string Ordered(std::u16string_view sketch, bool bidi_page::*option = nullptr) {
  bidi_page page;
  if (option) page.*option = true;
  SetLine(page, sketch);
  page.convert_logical_to_display_ordering(false);
  return Displayed(page);
}

std::u16string Shaped(const char16_t* line, bool keep_tatweel = false) {
  bidi_page page;
  page.keep_tatweel = keep_tatweel;
  page.set_line(line);
  page.convert_to_presentation_shapes();
  std::u16string shown;
  // Hidden units stay in the result as zeros, so expectations that contain them need sv literals
  // to keep their full length.
  for (int i = 0; i < page.count; ++i) shown += page.records[i].shown;
  return shown;
}

using namespace std::literals;

TEST(Bidi, MirrorsWhatRunsRightToLeft) {
  EXPECT_EQ(Ordered(u"AB(CD) a<b", &bidi_page::left_to_right), u"(DC)BA a<b");
  EXPECT_EQ(Ordered(u"ab(CD)", &bidi_page::left_to_right), u"ab(DC)");
  EXPECT_EQ(Ordered(u"AB) 12%%"), u"12%% (BA");
  EXPECT_EQ(Ordered(u"A b(c)"), u"b(c) A");
  // Unpaired, the last bracket takes the paragraph's direction, moves to the far left and is
  // mirrored. Paired, it stays with the Latin text it encloses.
  EXPECT_EQ(Ordered(u"A b(c)", &bidi_page::no_bracket_pairs), u"(b(c A");
}

TEST(Bidi, ResolvesEachParagraphOnItsOwn) {
  EXPECT_EQ(Ordered(u"AB a \r\n1 CD"), u"\n\r a BADC 1");
  // The line end now follows its paragraph in logical order instead of being reversed with it.
  EXPECT_EQ(Ordered(u"AB a \r\n1 CD", &bidi_page::separators_apart), u" a BA\r\nDC 1");
  // Pairing stops at the line end, so the closing bracket is on its own, goes before c and is
  // mirrored.
  EXPECT_EQ(Ordered(u"a(b\nc)"), u"\na(b(c");
  EXPECT_EQ(Ordered(u"a \tb"), u"b\t a");
}

TEST(Bidi, ControlsAreHiddenAndSplitNoRun) {
  EXPECT_EQ(Ordered(u"a\u202Eb\u200Bc\u202C A\u00ADB"), u"B\u00ADA abc");
  EXPECT_EQ(Ordered(u"A \u2067.\u2069 B"), u"B \u2067.\u2069 A");
}

TEST(Bidi, TooManyOpenBracketsEndThePairingButKeepEarlierPairs) {
  const std::u16string open(63, '[');
  const std::u16string mirrored(63, ']');
  // The 63 unclosed brackets use up the pairing's stack, so the one before d is too many and (d)
  // stays unpaired, while (b) was closed earlier. With 62 there is room and (d) pairs.
  EXPECT_EQ(Ordered(u"a(b)A" + open + u"Bc(d)"), u"(c(dB" + mirrored + u"Aa(b)");
  EXPECT_EQ(Ordered(u"A" + open.substr(1) + u"Bc(d)"), u"c(d)B" + mirrored.substr(1) + u"A");
}

TEST(Bidi, DisplayOrderFindsTheArabicLetterBehindItsNumber) {
  EXPECT_EQ(Ordered(u"# 1+2"), u"2+1 #");
  bidi_page page;
  // Digits after an Arabic letter are Arabic numbers, which + does not join, so 1 and 2 change
  // sides. On the way back that letter comes after the digits and must still decide their class.
  SetLine(page, u"2+1 #");
  page.convert_display_to_logical_ordering();
  EXPECT_EQ(Displayed(page), u"# 1+2");
}

TEST(Bidi, GroupsMarksFromStridedText) {
  struct Letter {
    char16_t unit;
    char16_t confidence = 0xFFFF;
  };
  // Seven units form four records: a mark without a base, alef with two points, the line end, and
  // two marks that cannot attach across it. A record without a base is displayed as a space
  // carrying its marks.
  const Letter line[] = {{0x301}, {kAlef}, {0x5B0}, {0x5B1}, {'\n'}, {0x301}, {0x302}, {0}};
  bidi_page page;
  ASSERT_EQ(page.set_line(&line[0].unit, -1, sizeof(Letter)), 4);
  EXPECT_EQ(page.length, 7);
  EXPECT_EQ(page.records[0].base_units, 0u);
  EXPECT_EQ(page.records[0].direction, BIDI_R);
  page.convert_oneway_to_display_ordering(false);
  EXPECT_EQ(Displayed(page), u"A\u05B0\u05B1 \u0301\n \u0301\u0302");

  // The source lies in the page's own buffer, so set_line must tolerate the overlap. Alef and its
  // first point make one record.
  EXPECT_EQ(page.set_line(page.text + 1, 2), 1);
  EXPECT_EQ(page.set_line(u""), 0);
  page.convert_logical_to_display_ordering(true);
  page.convert_mixedway_to_display_ordering(true);
}

TEST(Bidi, JoinsArabicLetters) {
  // U+FE8F to U+FE92 are beh alone, final, initial and medial. The vowel sign between the first
  // two does not stop them from joining.
  EXPECT_EQ(Shaped(u"\u0628\u064E\u0628\u0628 \u0628"), u"\uFE91\uFE92\uFE90 \uFE8F");
  // Dal joins nothing after it, hamza nothing at all.
  EXPECT_EQ(Shaped(u"\u0628\u062F\u0628\u0621\u0628"), u"\uFE91\uFEAA\uFE8F\uFE80\uFE8F");
  EXPECT_EQ(Shaped(u"\u0628\u200C\u0628\u200D"), u"\uFE8F\0\uFE91\0"sv);
  EXPECT_EQ(Shaped(u"\u0644\u0627\u0628"), u"\0\uFEFB\uFE8F"sv);
  // Lam and alef merge into one ligature shown in the alef's place. The lam's record is then
  // hidden, or holds a tatweel if keep_tatweel is set.
  EXPECT_EQ(Shaped(u"\u0628\u0644\u0623", true), u"\uFE91\u0640\uFEF8");
}

TEST(Bidi, SimpleOrderingsMirrorNothing) {
  bidi_page page;
  SetLine(page, u"AB (cd)\nEF");
  page.convert_oneway_to_display_ordering(false);
  EXPECT_EQ(Displayed(page), u")dc( BA\nFE");

  SetLine(page, u"AB: cd 12 EF\tgh");
  page.convert_mixedway_to_display_ordering(false);
  EXPECT_EQ(Displayed(page), u"gh\tFE cd 12 :BA");

  // The unseen Lam must not draw the space into the Latin run.
  page.set_line(u"ab \u0644\u0627");
  page.convert_mixedway_to_display_ordering(true);
  EXPECT_EQ(Displayed(page), u"\uFEFB ab");
}

}  // namespace
