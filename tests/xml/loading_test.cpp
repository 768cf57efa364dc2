#include <gtest/gtest.h>
#include <qeldiag/xml/loading.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/archive_support.h"
#include "files/handles.h"
#include "support/scratch.h"
#include "xml/documents.h"

namespace qel::test {
namespace {

using namespace std::string_literals;

std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(big_endian ? unit >> 8 : unit);
    bytes += static_cast<char>(big_endian ? unit : unit >> 8);
  }
  return bytes;
}

std::string Load(const std::string& bytes) {
  WriteFile("document.xml", bytes);
  buff_of<char> text = "document.xml";
  EXPECT_EQ(XML_LoadFileAsUtf8(text, text.str()), QEL_OK);
  return BytesOf(text);
}

int64_t LastTag(const std::string& bytes) {
  WriteFile("document.xml", bytes);
  const HQELFILE file = OpenHandle("document.xml");
  Get(file, 1);
  const int64_t offset = FindXMLRoot_EndTag_FPos(file);
  EXPECT_EQ(PositionOf(file), bytes.empty() ? 0u : 1u);
  kQelClose(file);
  return offset;
}

TEST(XmlLoading, DetectsTheEncoding) {
  for (const std::string& as_it_is : {""s, "<"s, "<a"s, "x\0y\0"s, "\xEF\xBB<\xFF"s}) {
    EXPECT_EQ(Load(as_it_is), as_it_is);
  }
  EXPECT_EQ(Load("\xEF\xBB\xBF"), "");
  EXPECT_EQ(Load("\xEF\xBB\xBF<é/>"), "<é/>");
  for (const bool big_endian : {false, true}) {
    EXPECT_EQ(Load(Utf16(u"\uFEFF", big_endian)), "");
    EXPECT_EQ(Load(Utf16(u"\uFEFFé", big_endian) + "x"), "é");
    EXPECT_EQ(Load(Utf16(u"\t<日", big_endian)), "\t<日");
    EXPECT_EQ(Load(Utf16(u"<\xD83D", big_endian)), "<\xED\xA0\xBD");
  }
}

TEST(XmlLoading, SurrogatePairsSurviveEveryBlockBoundary) {
  std::u16string pairs;
  for (int i = 0; i < 20'000; ++i) pairs += u"😀";
  const std::string expected = Repeated("😀", pairs.size() / 2);
  for (const bool big_endian : {false, true}) {
    EXPECT_TRUE(Load(Utf16(u"<" + pairs, big_endian)) == "<" + expected);
    EXPECT_TRUE(Load(Utf16(u"<a" + pairs, big_endian)) == "<a" + expected);
  }
}

// The files of /proc tell the size 0. The status changes from one read to the next, but not its
// lines.
TEST(XmlLoading, ReadsToTheEndWhateverSizeTheFileTells) {
  buff_of<char> text;
  ASSERT_EQ(XML_LoadFileAsUtf8(text, "/proc/self/cmdline"), QEL_OK);
  EXPECT_EQ(BytesOf(text), ReadFile("/proc/self/cmdline"));
  ASSERT_EQ(XML_LoadFileAsUtf8(text, "/proc/self/status"), QEL_OK);
  const std::string status = ReadFile("/proc/self/status");
  EXPECT_EQ(BytesOf(text).substr(0, status.find('\n')), status.substr(0, status.find('\n')));
  EXPECT_EQ(std::ranges::count(BytesOf(text), '\n'), std::ranges::count(status, '\n'));

  ASSERT_EQ(mkfifo("pipe.xml", 0600), 0);
  Process writer({"/bin/sh", "-c", "printf '<a>piped</a>' > pipe.xml"});
  ASSERT_EQ(XML_LoadFileAsUtf8(text, "pipe.xml"), QEL_OK);
  EXPECT_EQ(writer.Wait().status, 0);
  EXPECT_EQ(BytesOf(text), "<a>piped</a>");
}

// Every read of a traced process adds a line to its log. The limits make a loader that chases the
// end of the log fail rather than hang or fill the disk.
QEL_TEST_PEER(LoadTracedLog) {
  alarm(30);
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  buff_of<char> text;
  EXPECT_EQ(XML_LoadFileAsUtf8(text, "logfile.log"), QEL_OK);
  Say(BytesOf(text).substr(0, 20));
  return 0;
}

TEST(XmlLoading, ATracedProcessStopsAtTheSizeItsLogHadAtTheStart) {
  WriteFile(ScratchRoot() / "home/Documents/qeldiag_log.ini", "");
  Process peer(Peer("LoadTracedLog"));
  const std::string head = peer.ReadLine();
  EXPECT_EQ(peer.Wait().status, 0);
  const std::string logged = ReadFile("logfile.log");
  EXPECT_LT(logged.size(), 1U << 20);
  EXPECT_FALSE(head.empty());
  EXPECT_TRUE(logged.starts_with(head));
}

// Leaves a block of about `size` bytes on the heap that are not zero, where the next one of that
// size is likely to come from. The first one raises the heap's threshold for mapping blocks of
// their own, which come clear.
void DirtyTheHeap(size_t size) {
  for (int i = 0; i < 2; ++i) {
    void* const block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, size);
    std::free(block);
  }
}

// A file that tells its size is read in pieces, straight into the text; one that tells none, in
// blocks. Either way the text is the file, and its room beyond is clear.
TEST(XmlLoading, ALargeFileLoadsWholeWhateverItTellsOfItsSize) {
  for (const size_t size : {100'000, 300'000}) {
    const std::string bytes = RandomBytes(size, 7) + "<";
    ASSERT_NE(bytes.find('\0'), bytes.npos);
    WriteFile("large.xml", bytes);
    ASSERT_EQ(mkfifo("large.pipe", 0600), 0);
    Process writer({"/bin/sh", "-c", "cat large.xml > large.pipe"});
    for (const char* name : {"large.xml", "large.pipe"}) {
      DirtyTheHeap(size + 128);
      buff_of<char> text = "an earlier text that the load replaces";
      ASSERT_EQ(XML_LoadFileAsUtf8(text, name), QEL_OK) << name;
      EXPECT_TRUE(BytesOf(text) == bytes) << name;
      const char* const room = text.reserve_add(64);
      ASSERT_NE(room, nullptr);
      EXPECT_TRUE(std::all_of(room, room + 64, [](char c) { return c == 0; })) << name;
    }
    EXPECT_EQ(writer.Wait().status, 0);
    std::filesystem::remove("large.pipe");
  }
}

// Wherever the zero lies: in the first piece of the file, in a later one, in UTF-16. What follows
// it would make each of them fail.
TEST(XmlLoading, ADocumentEndsAtItsFirstZeroByte) {
  const std::string words = Repeated("x", 200'000);
  const struct {
    std::string bytes;
    std::string outline;
  } cases[] = {
      {"<a/>\0<b/>"s, "a"},
      {"<a>\0"s + words + "</b>", "a"},
      {"<a>" + words + "<b/>\0</b>", "a(" + words + " b)"},
      {"<a>" + words + "</a>\n\0</b>", "a(" + words + ")"},
      {Utf16(u"\uFEFF<a/>\0<b/>"s, false), "a"},
      {Utf16(u"<a>\0</b>"s, true), "a"},
  };
  XMLDOM_READER reader(kNames);
  for (const auto& [bytes, outline] : cases) {
    WriteFile("document.xml", bytes);
    EXPECT_EQ(reader.read("document.xml"), QEL_OK) << bytes.substr(0, 12);
    EXPECT_TRUE(Outline(reader.root) == outline) << bytes.substr(0, 12);
  }
}

TEST(XmlLoading, ReadsStraightFromAZipMember) {
  Python(R"(
with zipfile.ZipFile('pages.zip', 'w', zipfile.ZIP_DEFLATED) as archive:
    archive.writestr('1/page.xml', '<a b="é"><c>😀</c></a>'.encode('utf-16')))");
  XMLDOM_READER reader(kNames);
  ASSERT_EQ(reader.read("zip::pages.zip/:/1/page.xml"), QEL_OK);
  EXPECT_EQ(Outline(reader.root), "a=é(c(😀))");
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
}

TEST(XmlLastTag, IsFoundBehindWhateverFollowsIt) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u"<a/>"},
      {u"<a><b/>", u"</a>\n<!-- note --> <?p?>\n"},
      {u"<!-- --><a>", u"</a><!-- <b></b> ?> --><?p <b>?><!---->"},
      {u"<!-- --><a-->", u"</a-->"},
      {u"<?xml?>", u"<a>cut after ?>"},
      {u"<a>", u"</\u4E3C\u3C00a>"},  // Each has a byte that reads as '<'.
  };
  for (const auto& [before, rest] : cases) {
    // The padding moves everything across the point 4 KiB before the end, where two reads meet.
    for (size_t padding = 2000; padding <= 2048; ++padding) {
      const std::u16string text = before + rest + std::u16string(padding, ' ');
      ASSERT_EQ(LastTag(Utf16(text, false)), std::ssize(before) * 2);
      ASSERT_EQ(LastTag(Utf16(u"\uFEFF" + text, true)), std::ssize(before) * 2 + 2);
    }
  }
  EXPECT_EQ(LastTag("<a></a>"), 3);
  EXPECT_EQ(LastTag("\xEF\xBB\xBF<a></a><!-- <b/>" + std::string(10'000, ' ') + "-->"), 6);
}

TEST(XmlLastTag, Failures) {
  EXPECT_EQ(LastTag(""), 0);
  EXPECT_EQ(LastTag("no tag"), IMF_FILEFORMAT_ERR);
  EXPECT_EQ(LastTag("<?xml?><!DOCTYPE a><!-- <a/> -->"), IMF_FILEFORMAT_ERR);
  EXPECT_EQ(LastTag(Utf16(u"<a/>", false) + " "), IMF_FILEFORMAT_ERR);
  EXPECT_EQ(FindXMLRoot_EndTag_FPos(0), API_PARAMETER_ERR);
}

}  // namespace
}  // namespace qel::test
