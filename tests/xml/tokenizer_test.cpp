/*
 * Drives XML_READER over texts in memory and compares the items it returns, joined as in
 * "1a|3b|2a", with an expected string. ExpectItems hands each case to the Items overload that
 * builds and starts a reader, and that one passes it to the overload that loops over get_element.
 * Kinds appear as numbers: 0 for text, 1 and 2 for start and end tags, 3 for an empty element, 4
 * for a processing instruction, and negative ones for failures. Further tests copy a reader
 * halfway through a text, call single parsing steps from a derived class, and look names up in an
 * index built from a table.
 */
#include <gtest/gtest.h>
#include <qeldiag/xml/reader.h>

#include <memory>
#include <string>
#include <vector>

#include "xml/documents.h"

namespace qel::test {
namespace {

// Holds no catch-all row and none for text, so an unknown name or a real text gives -2 where
// kNames would give an item. The row with a null name ends the table.
constexpr Row kStrict[] = {{"a", kA}, {"b", kB}, {"?p", kC}, {}};

// Each item as its kind and raw texts, up to the end or the first failure.
std::string Items(XML_READER& reader) {
  std::string items;
  XML_READER::ELEMENT element;
  // The end is asked for before each item, so a text without items gives an empty string and no
  // failure.
  while (!reader.eof()) {
    const int kind = reader.get_element(&element);
    items += (items.empty() ? "" : "|") + std::to_string(kind);
    // The number of the failure is already in the string, so "1a|-2" shows both how far the reader
    // came and why it stopped.
    if (kind < 0) break;
    items += RawOf(element.name);
    for (const Token& attribute : element.attributes) items += " " + RawOf(attribute);
  }
  return items;
}

std::string Items(const Row* table, const char* text, const char* declaration = nullptr,
                  XML_READER::MKL mode = XML_READER::kPlain) {
  XML_READER reader(table);
  const QELERR result = reader.start_mem(text, declaration, mode);
  // A refusal by start_mem is kept apart from a failure in the first item: "\1<a/>" gives
  // "refused", whereas "<a" starts well and then gives "-1". No case expects "?", so any other
  // error fails the test.
  return result == QEL_OK ? Items(reader) : result == API_FILEFORMAT_ERR ? "refused" : "?";
}

struct Case {
  const Row* table;
  const char* text;
  const char* items;
};

void ExpectItems(std::initializer_list<Case> cases, XML_READER::MKL mode = XML_READER::kPlain) {
  for (const auto& [table, text, items] : cases) {
    EXPECT_EQ(Items(table, text, nullptr, mode), items) << text;
  }
}

TEST(XmlTokenizer, ReadsEveryKindOfItem) {
  ExpectItems({
      {kNames, "", ""},
      {kNames, " \r\n<a>\r\n<b/>\n</a \n> \t\n", "1a|3b|2a"},
      {kNames, "<a>\n <b/>\nx</a>", "1a|0\n |3b|0\nx|2a"},
      {kStrict, "<a>\n \1<b/></a>", "1a|3b|2a"},
      {kNames, "<a b = \"'>\n\"c='\"'\t/>", "3a \"'>\n\" '\"'"},
      {kNames, "<a b=1 c=x/><a b=>", "1a 1 x/|1a "},
      {kStrict, "<a><?p b='1'?><?p?></a>", "1a|4?p '1'|4?p|2a"},
      {kNames, "<a>x<!-- <b> -- --> y<!----></a>", "1a|0x|0y|2a"},
      {kNames, "<é ü='\xFF'/>", "3é '\xFF'"},
  });
}

// Short attributes are read from one look at the bytes, others the long way. Names of every length
// move each spelling across the edges of that look.
TEST(XmlTokenizer, ReadsAttributesTheSameWhereverTheyEnd) {
  // A spelling is what follows the attribute's name. The items show only the attribute's value,
  // not its name, so one expected string holds for names of every length.
  const struct {
    const char* spelling;
    const char* items;
  } cases[] = {
      {"=\"v\"/>", "3a \"v\""},
      {"=\"v v\" />", "3a \"v v\""},
      {"= \"v\" />", "3a \"v\""},
      {" =\"\"/>", "3a \"\""},
      {" =\"\"\"/>", "-1"},
      {"='v'/>", "3a 'v'"},
      {"=\"a\tb\"/>", "3a \"a\tb\""},
      {"=\"a\r\nb\"/>", "3a \"a\r\nb\""},
      {"=\"12345678901234567890\"/>", "3a \"12345678901234567890\""},
      {"=\"\"/>", "3a \"\""},
      {"=\"x\"\t/>", "3a \"x\""},
      {"=\"x\"b='y'/>", "3a \"x\" 'y'"},
      {"=\"x\">", "1a \"x\""},
      {"=v/>", "1a v/"},
      {"=\"x\1\"/>", "-1"},
      {"=\"x\"\1/>", "-1"},
      {"=\"x", "-1"},
      {"=\"x\"", "-1"},
  };
  for (const auto& [spelling, items] : cases) {
    for (size_t length = 1; length <= 20; ++length) {
      // The name is an n and up to nineteen digits, 1 to 20 bytes in all. Length 3 with the first
      // spelling gives <a n11="v"/>.
      const std::string text = "<a n" + std::string(length - 1, '1') + spelling;
      EXPECT_EQ(Items(kNames, text.c_str()), items) << text;
    }
  }
}

// Here -1 stands for malformed text, -2 for a name or text that the table has no row for, and -3
// for a processing instruction that is not closed by ?>. The table matters too: the same <a/><!--
// --> ends in -2 with kStrict and in -1 with kNames.
TEST(XmlTokenizer, NamesEachFailure) {
  ExpectItems({
      {kStrict, "<c>", "-2"},
      {kStrict, "<a></c>", "1a|-2"},
      {kStrict, "<a c='1'>", "-2"},
      {kStrict, "<a>text</a>", "1a|-2"},
      {kStrict, "<a/><!-- -->", "3a|-2"},
      {nullptr, "<a/>", "-2"},
      {kNames, "<a/><!-- -->", "3a|-1"},
      {kNames, "<a>text ", "1a|-1"},
      {kNames, "<a", "-1"},
      {kNames, "<a/ >", "-1"},
      {kNames, "<a\1>", "-1"},
      {kNames, "<a b>", "-1"},
      {kNames, "<a b\1='1'>", "-1"},
      {kNames, "<a b='\1'>", "-1"},
      {kNames, "<a b=1\1>", "-1"},
      {kNames, "<a b='1>", "-1"},
      {kNames, "<a b=1", "-1"},
      {kNames, "</a b>", "-1"},
      {kNames, "<!DOCTYPE a>", "-1"},
      {kNames, "<a><![CDATA[x]]></a>", "1a|-1"},
      {kNames, "<!-->", "-1"},
      {kNames, "<!-- -->\1<a/>", "-1"},
      // The control characters that XML refuses, wherever a text or a comment holds them.
      {kNames, "<a>\1</a>", "1a|-1"},
      {kNames, "<a>x\n\ty\x1F</a>", "1a|-1"},
      {kNames, "<a>\r\n\x7F\t</a>", "1a|0\r\n\x7F\t|2a"},
      {kNames, "<a><!-- \x08 --></a>", "1a|-1"},
      {kNames, "<a><!--\t\r\n--></a>", "1a|2a"},
      {kNames, "<a><?p>", "1a|-3"},
      {kNames, "<a><?p? >", "1a|-1"},
      {kNames, "\1<a/>", "refused"},
  });
}

// In this mode the items are wrapped in a start and an end without a name, even for an empty text,
// and blanks after the last tag count as text. kStrict has no row for the nameless element and
// fails at once.
TEST(XmlTokenizer, AFragmentIsOneNamelessElement) {
  ExpectItems({{kNames, "x<a/>\n", "1|0x|3a|0\n|2"},
               {kNames, "", "1|2"},
               {kNames, "x\1<a/>", "1|-1"},
               {kNames + 1, "<a/> ", "1|3a|-2"},
               {kStrict, "<a/>", "-2"}},
              XML_READER::kFragment);
  // A mode of 2 adds no nameless element, and the newline at the end gives no item.
  ExpectItems({{kNames, "<a/>\n", "3a"}}, 2);

  XML_READER reader(kNames);
  XML_READER::ELEMENT element;
  ASSERT_EQ(reader.start_mem("x", nullptr, XML_READER::kFragment), QEL_OK);
  Items(reader);
  // Items has run the reader to its end. One more call gives an empty text, not a failure.
  EXPECT_EQ(reader.get_element(&element), XML_READER::kText);
  EXPECT_EQ(element.name.id, kTextId);
  EXPECT_EQ(element.name.length, 0);
}

TEST(XmlTokenizer, ChecksTheDeclaration) {
  ExpectItems({
      {kStrict, "<?xml?><a/>", "3a"},
      {kNames, "<?xml version='9' encoding = \"latin1\" standalone=no ?>\n <a/>", "3a"},
      // The declaration only opens a document, as in XML.
      {kNames, " <?xml version='1.0'?><a/>", "refused"},
      {kNames, "\n<?xml?><a/>", "refused"},
      {kNames, "<a><?xml?></a>", "1a|-3"},
      {kNames, "<a/><?XmL version='1.0'?>", "3a|-3"},
      {kNames, "<a><?xml-stylesheet?><?xmlx?></a>", "1a|4?xml-stylesheet|4?xmlx|2a"},
      {kNames, "<?xml version='1.0' other='1'?><a/>", "refused"},
      {kNames, "<?xml version?><a/>", "refused"},
      {kNames, "<?xml version='1.0'", "refused"},
      {kNames, "<?xml?>\1<a/>", "refused"},
      {kNames, "<?p?><a/>", "refused"},
  });
  // The third argument replaces the usual declaration. An instruction that matches it is returned
  // as an item, while a default <?xml?> is passed over, and a text that lacks it is still
  // accepted.
  EXPECT_EQ(Items(kStrict, "<?p b='1'?><a/>", "?p b="), "4?p '1'|3a");
  EXPECT_EQ(Items(kStrict, "<a/>", "?p"), "3a");
  EXPECT_EQ(Items(kNames, "<?xml?><a/>", "?xml"), "4?xml|3a");
  EXPECT_EQ(Items(kNames, " <?xml?><a/>", "?xml"), "refused");
  // The expected declaration is far longer than the text, so the comparison has to stop at the
  // text's end.
  EXPECT_EQ(Items(kStrict, "<?p", "?p and much more than the padding behind the text"), "refused");
}

TEST(XmlTokenizer, NoCutOfADocumentPassesForATagOrIsOverRead) {
  // The indent moves the end of the text through every distance from the end of its block.
  const std::string tag = "<a b = 'a value of more than sixteen bytes' a_longer_name=1 c=\"\"/>";
  for (size_t indent = 0; indent < 64; ++indent) {
    // The length stays below that of the whole tag, which would give an item. The blanks in front
    // pass start_mem, so the result is "-1" and not "refused".
    for (size_t length = 1; length < tag.size(); ++length) {
      const std::string text = std::string(indent, ' ') + tag.substr(0, length);
      ASSERT_EQ(Items(kNames, text.c_str()), "-1") << text;
    }
  }
}

TEST(XmlTokenizer, ACopyGoesOnWithoutItsSource) {
  auto source = std::make_unique<XML_READER>(kNames);
  XML_READER::ELEMENT element;
  ASSERT_EQ(source->start_mem("a text too long for the small buffer<b/>", nullptr, 1), QEL_OK);
  // Mode 1 begins with the nameless element. Taking it here leaves the text as the first item of
  // the copy, and the next call leaves <b/> as the first of the assigned reader.
  source->get_element(&element);
  XML_READER copy = *source;
  source->get_element(&element);
  XML_READER assigned(kStrict);
  assigned = *source;
  // The source is gone before either copy goes on, so neither can lean on its buffer.
  source.reset();
  EXPECT_EQ(Items(copy), "0a text too long for the small buffer|3b|2");
  EXPECT_EQ(Items(assigned), "3b|2");

  EXPECT_NE(copy.start("missing.xml"), QEL_OK);
  EXPECT_TRUE(copy.eof());
}

TEST(XmlTokenizer, ADerivedReaderCanTakeSingleSteps) {
  struct Reader : XML_READER {
    Reader() : XML_READER(kNames) {
      Token token;
      buff_of<char> work;
      EXPECT_EQ(start_mem("= b='&lt;\t' \r\n\1"), QEL_OK);
      // Each step goes on where the one before stopped, so the order of these three calls is part
      // of the test.
      EXPECT_TRUE(eq_over());
      EXPECT_EQ(get_attr_pair(&token), kSyntaxError);
      EXPECT_FALSE(spc_over());

      // As an attribute this loses its quotes and \r\n becomes two blanks; as a value it keeps the
      // quotes and \r\n becomes one newline.
      const std::string_view raw = "'&lt;\r\n'";
      int length = raw.size();
      EXPECT_STREQ(unescape_attr(&length, raw.data(), work), "<  ");
      // The length is passed by pointer, so it is set afresh for the second call.
      length = raw.size();
      EXPECT_STREQ(unescape_value(&length, raw.data(), work), "'<\n'");
      // The two steps below append to the same buffer, which must start out empty: the first adds
      // "<", the second "\n". Each returns the place behind what it took.
      work.reset();
      const char* const space = handling_esc_seq(raw.data() + 1, raw.end(), work);
      EXPECT_STREQ(handling_white_spc(space, raw.end(), work), "'");
      EXPECT_STREQ(work, "<\n");
    }
  } reader;
}

TEST(XmlNames, ExactRowsComeBeforePrefixesInTheirOrder) {
  // "ab*" stands before "abc*" and takes abcd, leaving cd, but the exact "abc" wins over both.
  // Nothing behind "*" is reached, so late gives 5 with its whole name left over.
  constexpr Row kTable[] = {{"", 0},    {"ab*", 1}, {"a*", 2},   {"abc*", 3},
                            {"abc", 4}, {"*", 5},   {"late", 6}, {}};
  const XML_READER::IDENTIFY_TOKEN index(kTable);
  const auto identify = [&](std::string_view text, int length) {
    const char* name = text.data();
    // The call changes name and length: null after an exact match, otherwise the part behind the
    // prefix.
    const int id = index.identify(&length, &name)->id;
    return std::to_string(id) + (name != nullptr ? "+" + std::string(name, length) : "");
  };
  EXPECT_EQ(identify("abcd", 4), "1+cd");
  EXPECT_EQ(identify("abcd", 3), "4");
  EXPECT_EQ(identify("abcd", 2), "1+");
  EXPECT_EQ(identify("abcd", 1), "2+");
  EXPECT_EQ(identify("abcd", 0), "5+");
  EXPECT_EQ(identify("late", 4), "5+late");
}

TEST(XmlNames, SimilarNamesOfAnyLengthStayApart) {
  std::vector<std::string> names;
  for (size_t length = 1; length < 40; ++length) {
    names.emplace_back(length, 'x');
    // For each length there is one name of x alone and one for each place where a single byte
    // differs, 819 names in all.
    for (size_t i = 0; i < length; ++i) names.emplace_back(length, 'x')[i] = '\xE9';
  }
  std::vector<Row> table;
  std::string document;
  for (size_t i = 0; i < names.size(); ++i) {
    // Every fifth name stays out of the table and must fall through to "*". The rows point into
    // the strings, so names must not grow from here on.
    if (i % 5 != 0) table.push_back({names[i].c_str(), static_cast<int>(i)});
    document += "<" + names[i] + "/>";
  }
  table.insert(table.end(), {{"*", -1}, {}});

  XML_READER reader(table.data());
  XML_READER::ELEMENT element;
  ASSERT_EQ(reader.start_mem(document.c_str()), QEL_OK);
  for (int i = 0; i < std::ssize(names); ++i) {
    ASSERT_EQ(reader.get_element(&element), XML_READER::kEmptyElement);
    ASSERT_EQ(element.name.id, i % 5 != 0 ? i : -1) << names[i];
  }
}

}  // namespace
}  // namespace qel::test
