// UTF-8 to UTF-16 by both decoders: the one with 256-bit vectors, where the processor has them, and
// the plain one. Each is held against the rules written out byte by byte.
#include <gtest/gtest.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/utf.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text/transcode.h"
#include "support/utf_reference.h"

namespace qel::test {
namespace {

int g_reports = 0;

// Runs each test once with the wide vectors allowed and once without; counts the reports.
class Utf8Decoders : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    utf::UseWideVectors(GetParam());
    g_reports = 0;
    previous_ = set_invalid_parameter_CB([](const char*) { ++g_reports; });
  }
  void TearDown() override {
    set_invalid_parameter_CB(previous_);
    utf::UseWideVectors(true);
  }

  // The target is exactly as long as the result, so the sanitizer sees any store beyond it.
  static std::u16string Converted(std::string_view bytes) {
    std::vector<char16_t> target(bytes.size());
    const utf::Extent done = utf::Transcode(bytes, target.data(), target.size());
    EXPECT_EQ(done.source, bytes.size());
    return {target.data(), done.target};
  }

  // Into a target of bytes, one of exactly the result and one a unit short of it, and measured.
  // Each target is as long as its room, so the sanitizer sees any store beyond it.
  void ExpectAsReference(std::string_view bytes) {
    int strays = 0;
    const std::u16string expected = Reference(bytes, strays);
    g_reports = 0;
    EXPECT_TRUE(Converted(bytes) == expected) << testing::PrintToString(bytes);
    EXPECT_EQ(g_reports, strays) << testing::PrintToString(bytes);
    // No room given: the target holds the result, and not a unit more.
    std::vector<char16_t> exact(expected.size());
    EXPECT_EQ(utf::Transcode(bytes, exact.data()).target, expected.size());
    EXPECT_TRUE(std::u16string_view(exact.data(), exact.size()) == expected);
    for (const size_t room : {expected.size(), expected.size() - 1}) {
      if (room > expected.size()) continue;
      ExpectFittedAsReference(bytes, room);
    }
    for (const auto illegal : {utf::Illegal::kReport, utf::Illegal::kIgnore}) {
      g_reports = 0;
      EXPECT_EQ(utf::Measure(bytes, illegal), expected.size()) << testing::PrintToString(bytes);
      EXPECT_EQ(g_reports, illegal == utf::Illegal::kReport ? strays : 0);
    }
  }

  // Whole characters only, as many as fit, each stray among them reported once.
  static void ExpectFittedAsReference(std::string_view bytes, size_t room) {
    int strays = 0;
    std::vector<size_t> ends = {0};
    const std::u16string whole = Reference(bytes, strays, &ends);
    const size_t fitting = *std::prev(std::ranges::upper_bound(ends, room));
    std::vector<char16_t> target(room);
    g_reports = 0;
    const utf::Extent done = utf::Transcode(bytes, target.data(), room);
    int strays_taken = 0;
    const std::u16string taken = Reference(bytes.substr(0, done.source), strays_taken);
    EXPECT_TRUE(std::u16string_view(target.data(), done.target) == taken)
        << testing::PrintToString(bytes) << room;
    EXPECT_EQ(done.target, fitting) << testing::PrintToString(bytes) << room;
    EXPECT_TRUE(std::u16string_view(whole).starts_with(taken)) << testing::PrintToString(bytes);
    EXPECT_EQ(g_reports, strays_taken) << testing::PrintToString(bytes) << room;
  }

  invalid_parameter_CB previous_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Both, Utf8Decoders, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wide" : "Plain"; });

// Each case stands at every offset among fillers of one, two and three bytes, so that it meets the
// edges of the vector blocks and the end of the text.
TEST_P(Utf8Decoders, DecodeEdgeCasesWhereverTheyStand) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
      // Overlong, beyond U+10FFFF, or leads that start nothing.
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF\xFE",
      // Surrogates, and the stand-ins for stray bytes, encoded as three bytes.
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xED\xA0\xBD\xED\xB8\x80", "\xEE\xB2\x80", "\xEE\xB3\xBF",
      // Cut short by another character, by a NUL or by the end.
      "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82\xC3\xA9", "\xF0\x9F\x98\x41", "\xE2\x82\0"sv,
      // Continuation bytes on their own.
      "\x80", "\xBF\xBF", "\x80\x80\x80\x80\x80", "\0"sv};
  for (const std::string_view filler : {"a", "\xC3\xA9", "\xE6\x96\x87"}) {
    for (const std::string_view edge : cases) {
      for (size_t before = 0; before < 40; ++before) {
        std::string bytes;
        while (bytes.size() < before) bytes += filler;
        bytes += edge;
        const size_t whole = bytes.size();
        ExpectAsReference(bytes);
        for (size_t i = 0; i < 80; ++i) bytes += filler;
        ExpectAsReference(bytes);
        bytes.resize(whole + 80);
        ExpectAsReference(bytes);
      }
    }
  }
  std::string every_byte;
  for (int round = 0; round < 2; ++round) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) every_byte += static_cast<char>(byte);
  }
  ExpectAsReference(every_byte);
}

TEST_P(Utf8Decoders, DecodeRandomMixturesAsTheRulesSay) {
  const std::string_view pieces[] = {"a",
                                     "page ",
                                     "\xC3\xA9",
                                     "\xD1\x82",
                                     "\xE6\x96\x87",
                                     "\xED\xA0\x80",
                                     "\xEE\xB2\x80",
                                     "\xF0\x9F\x98\x80",
                                     "\xF4\x8F\xBF\xBF"};
  std::mt19937 random(GetParam() ? 1 : 2);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const size_t size = random() % 300;
    const unsigned noise = random() % 4;  // From clean text to bytes of chance.
    while (bytes.size() < size) {
      if (random() % 8 < noise) {
        bytes += static_cast<char>(random() % 2 == 0 ? 0x80 + random() % 0x80 : random());
      } else {
        std::string_view piece = pieces[random() % std::size(pieces)];
        if (random() % 16 == 0) piece.remove_suffix(random() % piece.size());
        bytes += piece;
      }
    }
    ExpectAsReference(bytes);
  }
}

// Every room from nothing to enough: whole characters only, and never a store beyond the room.
TEST_P(Utf8Decoders, StopBeforeTheFirstCharacterThatDoesNotFit) {
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += "words \xC3\xA9\xE6\x96\x87\xF0\x9F\x98\x80\xFF";
  int strays = 0;
  const std::u16string whole = Reference(bytes, strays);
  for (size_t room = 0; room <= whole.size(); ++room) {
    std::vector<char16_t> target(room);
    const utf::Extent done = utf::Transcode(std::string_view(bytes), target.data(), room);
    const std::u16string_view taken(target.data(), done.target);
    EXPECT_TRUE(taken == std::u16string_view(whole).substr(0, done.target)) << room;
    EXPECT_EQ(done.target, utf::WithoutSplitEnd(std::u16string_view(whole).substr(0, room)).size())
        << room;
  }
}

// The public converter, for a text long enough to reach the vectors.
TEST_P(Utf8Decoders, ServeTheLibrarysConverters) {
  std::string bytes;
  for (int i = 0; i < 20; ++i)
    bytes +=
        "Gr\xC3\xB6\xC3\x9F"
        "e \xE6\x96\x87\xFF \xF0\x9F\x98\x80 ";
  int strays = 0;
  const std::u16string expected = Reference(bytes, strays);
  std::vector<char16_t> target(expected.size() + 1);
  g_reports = 0;
  u8str_to_wcs(bytes.c_str(), target.data(), target.size());
  EXPECT_TRUE(std::u16string_view(target.data()) == expected);
  EXPECT_EQ(g_reports, strays);
  EXPECT_EQ(strays, 20);
}

}  // namespace
}  // namespace qel::test
