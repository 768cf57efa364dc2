#include <gtest/gtest.h>
#include <qeldiag/xml/reader.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xml/documents.h"

namespace qel::test {
namespace {

// Each token lasts until the next is made.
class XmlValues : public testing::Test {
 protected:
  const Token& Text(const std::string& raw, XML_READER::MKL mode = XML_READER::kPlain) {
    EXPECT_EQ(Read("<a>" + raw + "</a>", mode), XML_READER::kStartTag);
    EXPECT_EQ(reader_.get_element(&element_), XML_READER::kText);
    return element_.name;
  }

  const Token& Attribute(const std::string& raw, XML_READER::MKL mode = XML_READER::kPlain) {
    EXPECT_EQ(Read("<a b=" + raw + ">", mode), XML_READER::kStartTag);
    return element_.attributes[0];
  }

  template <class T>
  std::vector<T> Numbers(const std::string& text, int base = 10, int digits = 0) {
    std::vector<T> numbers(3);
    numbers.resize(Text(text).get_value_numarray(numbers.data(), 3, sizeof(T), base, digits));
    return numbers;
  }

 private:
  int Read(const std::string& document, XML_READER::MKL mode) {
    EXPECT_EQ(reader_.start_mem(document.c_str(), nullptr, mode), QEL_OK);
    if (mode == XML_READER::kFragment) reader_.get_element(&element_);
    return reader_.get_element(&element_);
  }

  XML_READER reader_{kNames};
  XML_READER::ELEMENT element_;
};

using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

TEST_F(XmlValues, Entities) {
  EXPECT_EQ(ValueOf(Text("&#x41;&#65;&amp;amp;&lt;&gt;&apos;&quot;")), "AA&amp;<>'\"");
  EXPECT_EQ(ValueOf(Text("&#xe9;&#x1F600;&#1114111;")), "é😀\U0010FFFF");
  for (const char* bad : {"&", "x&amp", "&;", "&#;", "&#x;", "&#X41;", "&#65", "&#6x;", "&#0;",
                          "&#x110000;", "&#4294967361;", "&#-65;", "&nbs;", "&nbspx;", "&NBSP;"}) {
    EXPECT_EQ(ValueOf(Text(bad)), "(bad)") << bad;
    EXPECT_EQ(ValueOf(Text(bad, XML_READER::kFragment)), "(bad)") << bad;
  }
  const char* const html = "&nbsp;&euro;&Alpha;&zeta;&straightphi;&Gammad;&backepsilon;&crarr;";
  EXPECT_EQ(ValueOf(Text(html, XML_READER::kFragment)), "\u00A0€Αζ\u03D5\u03DC\u03F6\u21B5");
  EXPECT_EQ(ValueOf(Text("&nbsp;")), "(bad)");
}

TEST_F(XmlValues, WhiteSpaceAndQuotes) {
  EXPECT_EQ(ValueOf(Text("a\r\nb\rc\n\t  'd\r")), "a\nb\nc\n\t  'd\n");
  EXPECT_EQ(ValueOf(Text(" a  b\tc \r\n&#32; d ", XML_READER::kFragment)), " a b c   d ");
  for (const auto& [raw, value] : Pairs{{"''", ""},
                                        {"", ""},
                                        {"'a\r\n\tb  &#10;\"'", "a   b  \n\""},
                                        {"'&apos;'", "'"},
                                        {"a'b\"'c\"\"", "ab\"c"},
                                        {"it's", "(bad)"},
                                        {"'&amp'", "(bad)"}}) {
    EXPECT_EQ(ValueOf(Attribute(raw)), value) << raw;
    EXPECT_EQ(ValueOf(Attribute(raw, XML_READER::kFragment)), value) << raw;
  }
}

TEST_F(XmlValues, TextIsCopiedOnlyWhenItMustBe) {
  buff_of<char> work = "old";
  int size = 0;
  const Token& plain = Attribute("'abc'");
  EXPECT_EQ(plain.get_value_u8str_poi(&size, work), plain.raw + 1);
  EXPECT_EQ(size, 3);
  EXPECT_STREQ(plain.get_value_u8str_poi(nullptr, work), "abc");
  EXPECT_STREQ(Attribute("'a&lt;'").get_value_u8str_poi(nullptr, work), "a<");
  EXPECT_EQ(Text("a&").get_value_u8str_poi(nullptr, work), nullptr);

  for (const auto& [raw, value] : Pairs{{" a ", " a "}, {"&gt;", ">"}, {"a&", ""}}) {
    char* const copy = Text(raw).get_value_u8str();
    EXPECT_STREQ(copy, value);
    std::free(copy);
  }
  EXPECT_TRUE(Text(" &#9; ").is_value_empty());
  EXPECT_TRUE(Text("a&").is_value_empty());
  EXPECT_FALSE(Text(" a ").is_value_empty());
}

TEST_F(XmlValues, IntegersHaveThirtyTwoBits) {
  const std::pair<const char*, int> cases[] = {{" 0x1F ", 31},
                                               {"017", 15},
                                               {"-12", -12},
                                               {"+&#55;", 7},
                                               {"0XfFfFfFfE", -2},
                                               {"4294967298", -1},
                                               {"-2147483648", INT_MIN},
                                               {"0", 0}};
  for (const auto& [text, number] : cases) EXPECT_EQ(Text(text).get_value_int(), number) << text;
  for (const char* bad : {" ", "12a", "1 2", "0x", "08", "-", "1&"}) {
    EXPECT_EQ(FailureOf([&] { Text(bad).get_value_int(); }), -4) << bad;
  }

  Token start = Text("1234");
  start.length = 2;
  EXPECT_EQ(start.get_value_int(), 12);
}

TEST_F(XmlValues, Enumerations) {
  constexpr Row kSides[] = {{"l*", 1}, {"left", 2}, {}};
  EXPECT_EQ(Attribute("' left '").get_value_enum(kSides), 2);
  EXPECT_EQ(Attribute("low").get_value_enum(kSides), 1);
  EXPECT_EQ(Attribute("''").get_value_enum(kNames), kOther);
  EXPECT_EQ(FailureOf([&] { Attribute("right").get_value_enum(kSides); }), -4);
}

TEST_F(XmlValues, NumberArrays) {
  EXPECT_EQ(Numbers<uint8_t>(" 1, 2,259 "), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(Numbers<uint16_t>("ffff  0x10,", 16), (std::vector<uint16_t>{0xFFFF, 16}));
  EXPECT_EQ(Numbers<uint32_t>("-1,,010", 0), (std::vector<uint32_t>{UINT32_MAX, 0, 8}));
  EXPECT_EQ(Numbers<uint8_t>("0aFF10", 16, 2), (std::vector<uint8_t>{10, 255, 16}));
  EXPECT_TRUE(Numbers<uint8_t>(" ").empty());
  EXPECT_TRUE(Numbers<uint8_t>("1&").empty());
  for (const char* bad : {"1;2", "1\n2", "1 2 3 4", "x"}) {
    EXPECT_EQ(FailureOf([&] { Numbers<uint8_t>(bad); }), -4) << bad;
  }
  for (const char* bad : {"0a1", "0g", "01020304"}) {
    EXPECT_EQ(FailureOf([&] { Numbers<uint8_t>(bad, 16, 2); }), -4) << bad;
  }
  EXPECT_EQ(FailureOf([&] { Numbers<uint64_t>("1"); }), -4);
}

}  // namespace
}  // namespace qel::test
