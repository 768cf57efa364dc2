#include <gtest/gtest.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "runtime/reports.h"

namespace qel::test {
namespace {

using Buffer = buff_of<char>;
using WideBuffer = buff_of<char16_t>;

template <class T>
std::basic_string<T> Text(const buff_of<T>& buffer) {
  EXPECT_EQ(buffer.str()[buffer.size()], 0);
  return {buffer.str(), buffer.size()};
}

QELERR Folder(char* text, int size) { return strcpy_r(text, size, "C:\\x"); }

QELERR FailingFolder(char* text, int size) {
  Folder(text, size);
  return FILE_ERR;
}

struct Edit {
  const char* before;
  std::function<void(Buffer&)> edit;
  std::string after;
  const char* tags = "";
};

void Check(std::initializer_list<Edit> edits) {
  Reports reports;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(&edit - edits.begin());
    Buffer buffer = edit.before;
    edit.edit(buffer);
    EXPECT_EQ(Text(buffer), edit.after);
    EXPECT_EQ(reports.Take(), edit.tags);
  }
}

TEST(StringBuffer, EditsAndRepairsMisuse) {
  Check({
      {"abc", [](auto& b) { b.insert_at(1, "XY"); }, "aXYbc"},
      {"abc", [](auto& b) { b.insert_at(3, 'X'); }, "abcX"},
      {"abc", [](auto& b) { b.insert_at(10, "X"); }, "abcX", "buff_r insert_at"},
      {"abc", [](auto& b) { b.remove(1); }, "ab"},
      {"abc", [](auto& b) { b.remove(5); }, "", "buff_r remove"},
      {"abcdef", [](auto& b) { b.remove_at(1, 2); }, "adef"},
      {"abcdef", [](auto& b) { b.remove_at(2, SIZE_MAX); }, "ab"},
      {"abcdef", [](auto& b) { b.remove_at(7, 1); }, "abcdef", "buff_r remove_at"},
      {"abcd", [](auto& b) { b.remove_range(1, -1); }, "ad"},
      {"abcd", [](auto& b) { b.remove_range(-2, 0); }, "ab"},
      {"abcd", [](auto& b) { b.remove_range(3, 1); }, "abc"},
      {"abcd", [](auto& b) { b.subst("XY", 1, 2); }, "aXYcd"},
      {"abcd", [](auto& b) { b.subst("X", INT32_MIN, 3); }, "Xd"},
      {"abc", [](auto& b) { b.resize(1); }, "a"},
      {"abc", [](auto& b) { b.resize(10); }, "abc", "buff_r resize"},
      {"abc", [](auto& b) { b.set('x', 201); }, std::string(201, 'x'), "buff_r addch"},
      {"abc", [](auto& b) { b.set('\0', 250); }, std::string(250, '\0')},
      {"abc", [](auto& b) { b.add('x', -1); }, "abc", "buff_r addch"},
      {"a", [](auto& b) { b.add(Folder, "\\y"); }, "aC:\\x\\y"},
      {"a", [](auto& b) { b.set(FailingFolder); }, "C:\\x", "buff_r func"},
      {"a", [](auto& b) { b = Buffer(FailingFolder); }, "C:\\x", "buff_r func ctor"},
      {"a", [](auto& b) { b = Buffer(0x3FFFFFFF, "b"); }, "b", "buff_r alloc"},
      {"a", [](auto& b) { EXPECT_FALSE(b.reserve_add(SIZE_MAX)); }, "a", "buff_r extend"},
      {"a", [](auto& b) { b.addf("%d", 1); }, "a1"},
      {"a", [](auto& b) { b.setf("%d", 1); }, "1"},
  });
}

TEST(StringBuffer, TakesItsOwnTextAsASource) {
  // Inline, about to leave the inline array, and in a heap block that must move.
  for (const size_t length : {4, 31, 700}) {
    std::string s;
    while (s.size() < length) s += static_cast<char>('a' + s.size() % 26);
    Check({
        {s.c_str(), [](auto& b) { b += b; }, s + s},
        {s.c_str(), [](auto& b) { b.add(b.str() + 1); }, s + s.substr(1)},
        {s.c_str(), [](auto& b) { b = b.str() + 2; }, s.substr(2)},
        {s.c_str(), [](auto& b) { b.set(b); }, s},
        {s.c_str(), [](auto& b) { b.set(Folder, b); }, "C:\\x" + s},
        {s.c_str(), [](auto& b) { b.insert_at(1, b); }, "a" + s + s.substr(1)},
        {s.c_str(), [](auto& b) { b.insert_at(0, b[2]); }, "c" + s},
        {s.c_str(), [](auto& b) { b.subst(b, 1, -1); }, "a" + s + s.back()},
        {s.c_str(), [](auto& b) { b.addf("<%s%s", b.str(), b.str()); }, s + "<" + s + s},
        {s.c_str(), [](auto& b) { b.setf("<%s>", b.str()); }, "<" + s + ">"},
        {s.c_str(), [](auto& b) { b.addf(b); }, s + s},
        {s.c_str(), [](auto& b) { (b += "<").add_escaped(b); }, s + "<" + s + "&lt;"},
        {s.c_str(), [](auto& b) { (b += "&lt;").add_unescaped(b); }, s + "&lt;" + s + "<"},
        {s.c_str(), [](auto& b) { b.add_attribute(b, b); }, s + " " + s + "=\"" + s + "\""},
    });
  }
}

TEST(StringBuffer, HasTheRoomItPromises) {
  Reports reports;
  // `added` stops at the capacity, and so shows it.
  const auto room = [&](Buffer buffer, size_t reserved) {
    buffer.reserve_add(reserved);
    buffer.added(SIZE_MAX);
    EXPECT_EQ(reports.Take(), "buff_r added");
    return buffer.size();
  };
  EXPECT_EQ(room(Buffer(), 31), 31u);
  EXPECT_EQ(room(Buffer(), 32), 63u);
  EXPECT_EQ(room(Buffer(), 100), 191u);
  EXPECT_EQ(room(Buffer(size_t{64}), 0), 127u);

  WideBuffer wide = u"ab";
  char16_t* const end = wide.reserve_add(5000);
  EXPECT_EQ(std::u16string(end, 5000), std::u16string(5000, 0));
  end[0] = end[1] = u'c';
  wide.added(1);
  EXPECT_EQ(Text(wide), u"abc");
}

TEST(StringBuffer, CopiesAndDetaches) {
  for (const size_t length : {3, 100}) {
    std::u16string text(length, u'x');
    text[1] = 0;
    WideBuffer buffer;
    buffer.add(text.data(), length);
    EXPECT_EQ(Text(WideBuffer(buffer)), text);

    const char16_t* const storage = buffer.str();
    char16_t* const block = buffer.detach();
    EXPECT_EQ(block == storage, length > 31);
    EXPECT_EQ(std::u16string(block, length + 1), text + u'\0');
    std::free(block);
    EXPECT_EQ(Text(buffer += u"again"), u"again");
  }
  buff_of_f<char> formatted("%40d", 1);
  const buff_of_f<char> moved = std::move(formatted);
  EXPECT_EQ(moved.size(), 40u);
  EXPECT_EQ(Text(formatted), Text(moved));
  EXPECT_EQ(Text(buff_of_f<char16_t>(100, u"%s%d", "n", 1)), u"n1");
}

TEST(StringBuffer, SearchesAndComparesRanges) {
  const Buffer text = "abcabc";
  EXPECT_EQ(text.find_first('b'), 1u);
  EXPECT_EQ(text.find_first('b', 2), 4u);
  EXPECT_EQ(text.find_first('c', 3, -1), 6u);
  EXPECT_EQ(text.find_last('a'), 3u);
  EXPECT_EQ(text.find_last('a', -2), 6u);
  EXPECT_EQ(text.find_last('a', 5, 1), 6u);
  EXPECT_TRUE(text.equals("abc", -3));
  EXPECT_TRUE(text.equals("", 2, 2));
  EXPECT_FALSE(text.equals("ab", 0, 3));
  EXPECT_FALSE(text.equals_i("ABCA", 0, 3));
  EXPECT_TRUE(text.equals_i("ABC", 0, 3));
  EXPECT_FALSE(Buffer("\xC4").equals_i("\xE4"));
  EXPECT_TRUE(WideBuffer(u"ÄЖ").equals_i(u"äж"));
}

TEST(StringBuffer, EscapesAndUnescapesXml) {
  Check({
      {"", [](auto& b) { b.add_escaped("a<b>&\"'\t\xE9"); }, "a&lt;b&gt;&amp;&quot;'&#x09;\xE9"},
      {"", [](auto& b) { b.add_escaped("<<<", 2).add_escaped("x", 0); }, "&lt;&lt;"},
      {"", [](auto& b) { b.add_unescaped("&lt;&gt;&amp;lt;&quot;&apos;"); }, "<>&lt;\"'"},
      {"", [](auto& b) { b.add_unescaped("&&#x41;&#x00e9;z"); }, "&Aéz"},
      {"", [](auto& b) { b.add_unescaped("&LT;&#x4G;&#X41;&#65;&#x4"); },
       "&LT;&#x4G;&#X41;&#65;&#x4"},
      {"", [](auto& b) { b.add_unescaped("&#x10000;"); }, "@", "unescape wch"},
      {"", [](auto& b) { b.add_unescaped("&lt;&gt;", 7); }, "<&gt"},
      {"<a", [](auto& b) { b.add_attribute("n", 255).add_attribute("z", 0); },
       R"(<a n="0xff" z="0")"},
  });
  EXPECT_EQ(Text(WideBuffer().add_attribute(u"é", u"\n<€")), u" é=\"&#x0a;&lt;€\"");
  EXPECT_EQ(Text(WideBuffer().add_attribute(u"é", 1)), u" é=\"0x1\"");
  EXPECT_EQ(Text(WideBuffer().add_unescaped(u"&#xE9;&#xd83d;&#xde00;")), u"é😀");
}

TEST(StringBuffer, EndsLinesAndPaths) {
  Check({
      {"a\r\r\n", &Buffer::close_line, "a\r\n"},
      {"a\n\n", &Buffer::close_line, "a\n\r\n"},
      {"a\r", &Buffer::close_line, "a\r\r\n"},
      {"\r\n", &Buffer::remove_eol, ""},
      {"", &Buffer::close_path, "", "buff_r /"},
      {"C:", &Buffer::close_path, "C:"},
      {"dir", &Buffer::close_path, "dir\\"},
      {"C:\\//", &Buffer::remove_pathsep, "C:"},
      {"C:\\dir/file.txt", &Buffer::remove_name, "C:\\dir/"},
      {"file", &Buffer::remove_name, ""},
      {"a.tar.gz", &Buffer::remove_ext, "a.tar"},
      {"name.", &Buffer::remove_ext, "name"},
      {".profile", &Buffer::remove_ext, ".profile"},
      {"C:.x", &Buffer::remove_ext, "C:.x"},
      {"dir.d\\file", &Buffer::remove_ext, "dir.d\\file"},
  });
  EXPECT_STREQ(find_name("C:a.b"), "a.b");
  EXPECT_EQ(find_ext(u"a/b.c"), std::u16string(u".c"));
}

TEST(StringBuffer, FindsTheParentFolder) {
  const struct {
    const char *path, *parent;
    bool found;
  } cases[] = {{"a/b/c", "a/b/", true}, {"a/b/c/..", "a/", true}, {"a/b/./", "a/", true},
               {"a/.b", "a/", true},    {"C:\\x", "C:\\", true},  {"C:\\", "C:", false},
               {"x", "", false},        {"a/b/../..", "", false}, {"C:..", "C:", false}};
  for (const auto& c : cases) {
    Buffer path = c.path;
    EXPECT_EQ(path.remove_folder(), c.found) << c.path;
    EXPECT_EQ(Text(path), c.parent);
  }
}

}  // namespace
}  // namespace qel::test
