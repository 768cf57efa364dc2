#include <gtest/gtest.h>
#include <qeldiag/files/line_reader.h>
#include <qeldiag/runtime/string_buffer.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/handles.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

auto StreamOf(const std::string& bytes) {
  WriteFile("text", bytes);
  const auto close = [](std::FILE* stream) { std::fclose(stream); };
  return std::unique_ptr<std::FILE, decltype(close)>(std::fopen("text", "rb"));
}

Lines ReadLines(file_buffer& reader) {
  Lines lines;
  buff_of<char> line("stale");
  while (const size_t length = reader.getline(line)) lines.emplace_back(line.str(), length);
  EXPECT_EQ(line.size(), 0U);
  return lines;
}

TEST(LineReader, FindsTheEncoding) {
  const std::string block(512, 'x');
  const struct {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"nothing", "", {}},
      {"ASCII", "a\rb\r\n\nc", {"ab\n", "\n", "c"}},
      {"UTF-8", "aé\n", {"aé\n"}},
      {"marked UTF-8", "\xEF\xBB\xBF\xE9\n", {"\xE9\n"}},
      {"ANSI", "\xE9 \x80\n", {"é €\n"}},
      {"two bytes alone", "é", {"Ã©"}},
      {"a cut sequence", "é\xE2\x82", {"Ã©â‚"}},
      {"an overlong sequence", "\xE0\x80\x80.", {"à€€."}},
      {"marked UTF-16",
       "\xFF\xFE"
       "a\0\r\0\n\0\x3D\xD8\0\xDE"s,
       {"a\n", "😀"}},
      {"UTF-16 by its NULs, and half a unit", "a\0\n\0b"s, {"a\n"}},
      {"a UTF-16 line that begins with NUL", "\0\0\n\0b\0"s, {"\0\n"s, "b"}},
      {"UTF-16 by its controls", "0\0041\0042\0043\0044\0045\004", {"абвгде"}},
      {"controls with a CR LF", "\1\1\1\1\1\1\r\n", {"\1\1\1\1\1\1\n"}},
      {"a late NUL", block + "\n\0\xE9"s, {block + "\n", "\0é"s}},
      {"late ANSI", block + "\xE9.", {block + "é."}},
      {"a held-back byte at the very end", block.substr(1) + "\xE9", {block.substr(1) + "é"}},
  };
  for (const auto& [what, bytes, lines] : cases) {
    const auto stream = StreamOf(bytes);
    file_buffer reader(stream.get());
    EXPECT_EQ(ReadLines(reader), lines) << what;

    HQELFILE handle = 0;
    ASSERT_EQ(kQelOpenU8("text", QELF_READ, &handle), QEL_OK);
    reader.set_to(handle);
    EXPECT_EQ(ReadLines(reader), lines) << what;
    EXPECT_EQ(kQelClose(handle), QEL_OK);
  }
}

TEST(LineReader, CharactersSurviveTheBlockBoundary) {
  for (const std::string character : {"é", "€", "😀"}) {
    for (size_t before = 507; before <= 513; ++before) {
      for (const char* after : {"", "z\n"}) {
        const std::string text = std::string(before, 'x') + character + after;
        const auto stream = StreamOf(text);
        file_buffer reader(stream.get());
        EXPECT_EQ(ReadLines(reader), Lines{text}) << character << before << after;
      }
    }
  }
}

TEST(LineReader, ReadsMemoryAsWideLines) {
  const struct {
    std::string bytes;
    bool unicode;
  } cases[] = {{"\xEF\xBB\xBFé\r\nb", true},
               {"é\nb", true},
               {"\xFF\xFE\xE9\0\r\0\n\0b\0"s, true},
               {"\xE9\nb", false}};
  file_buffer reader;
  buff_of<char16_t> line;
  EXPECT_EQ(reader.wgetline(line), 0U);
  EXPECT_FALSE(reader.set_buff("ascii", 5));
  for (const auto& [bytes, unicode] : cases) {
    EXPECT_EQ(reader.set_buff(bytes.data(), bytes.size()), unicode);
    for (const std::u16string_view expected : {u"é\n", u"b", u""}) {
      EXPECT_EQ(reader.wgetline(line), expected.size());
      EXPECT_TRUE(line.str() == expected);
    }
  }
}

TEST(LineReader, ACopyHasItsOwnBuffer) {
  const auto stream = StreamOf("a\nb\n");
  file_buffer reader(stream.get());
  buff_of<char> line;
  reader.getline(line);
  file_buffer copy;
  copy = reader;
  reader.set_to(stream.get());
  EXPECT_EQ(ReadLines(copy), Lines{"b\n"});
}

TEST(LineReader, FollowsAStreamThatGrows) {
  const auto stream = StreamOf(
      "\xFF\xFE"
      "a\0b"s);
  file_buffer reader(stream.get());
  EXPECT_EQ(ReadLines(reader), Lines{"a"});
  std::ofstream("text", std::ios::app) << "\0\n\0"s;
  EXPECT_EQ(ReadLines(reader), Lines{"b\n"});
}

// Little room, so that a line fills it soon.
QEL_TEST_PEER(ReadLinesThatNeverEnd) {
  alarm(30);
  constexpr rlim_t kRoom = rlim_t{1} << 28;
  const rlimit limit = {kRoom, kRoom};
  setrlimit(RLIMIT_AS, &limit);
  const HQELFILE handle = OpenHandle("endless");
  std::FILE* const stream = std::fopen("endless", "rb");
  for (file_buffer reader : {file_buffer(handle), file_buffer(stream)}) {
    buff_of<char> line;
    if (reader.getline(line) == 0 || line.str()[0] != 'y') return 1;
  }
  buff_of<char> line;
  return fgetline_r(line, stream) != 0 && line.str()[0] == 'y' ? 0 : 2;
}

// A source that never ends a line, such as a pipe whose writer never stops, must not keep the
// reader for ever: a line ends where it can grow no further.
TEST(LineReader, ALineEndsWhereItCanGrowNoFurther) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more room than the limit gives";
#endif
  ASSERT_EQ(mkfifo("endless", 0600), 0);
  Process writer({"/bin/sh", "-c", "exec tr -c y y < /dev/zero 2>/dev/null > endless"});
  EXPECT_EQ(RunProgram(Peer("ReadLinesThatNeverEnd")).status, 0);
}

QEL_TEST_PEER(ReadALineOfZeroBytes) {
  alarm(20);
  buff_of<char> line;
  return kQelReadLine(OpenHandle("/dev/zero"), line) == FILE_MEM_ERR ? 0 : 1;
}

// A zero byte hides what was read with it, so that a source of them alone gives no text at all:
// the reader stops where a line would have been too long to hold.
TEST(LineReader, AHandleLineOfHiddenBytesEndsWhereAnyLineWould) {
  EXPECT_EQ(RunProgram(Peer("ReadALineOfZeroBytes")).status, 0);
}

TEST(LineReader, RawLinesKeepAllButTheFinalCarriageReturns) {
  const std::string long_line = std::string(1000, 'x') + "\n";
  const auto stream = StreamOf(long_line + "a\0\rb\nx\r\r\nlast\r"s);
  buff_of<char> line;
  for (const std::string& expected : {long_line, "a\0\rb\n"s, "x\n"s, "last\r"s, ""s}) {
    const size_t length = fgetline_r(line, stream.get());
    EXPECT_EQ(std::string(line.str(), length), expected);
  }
}

}  // namespace
}  // namespace qel::test
