// Shared by the tests of the XML reader.
#pragma once

#include <gtest/gtest.h>
#include <qeldiag/xml/reader.h>
#include <qeldiag/xml/tree.h>

#include <string>
#include <string_view>

namespace qel::test {

using Row = XML_READER::TOKEN_ID;
using Token = XML_READER::TOKEN;
using Node = XMLDOM_READER::DOM_ELEMENT;

enum Id { kTextId = 100, kA, kB, kC, kNumbered, kOther };

inline constexpr Row kNames[] = {{"", kTextId},     {"a", kA},     {"b", kB}, {"c", kC},
                                 {"n*", kNumbered}, {"*", kOther}, {}};

inline std::string RawOf(const Token& token) { return {token.raw, token.raw + token.length}; }

// "(bad)" for a value that cannot be unescaped.
inline std::string ValueOf(const Token& token) {
  buff_of<char> work;
  int size = -1;
  const char* const value = token.get_value_u8str_poi(&size, work);
  return value != nullptr ? std::string(value, size) : "(bad)";
}

// For an attribute that the "*" row matched.
inline std::string NameOf(const Token& attribute) {
  const std::string_view rest(attribute.name_rest, attribute.raw);
  return std::string(rest.substr(0, rest.find_first_of("= \t\r\n")));
}

// A chain of nodes, as in "a=1(text b)": values, each with its attributes' values and children.
inline std::string Outline(const Node* node) {
  std::string outline;
  for (; node != nullptr; node = node->next) {
    outline += ValueOf(node->item.name);
    for (const Token& attribute : node->item.attributes) outline += "=" + ValueOf(attribute);
    if (node->child != nullptr) outline += "(" + Outline(node->child) + ")";
    if (node->next != nullptr) outline += " ";
  }
  return outline;
}

inline std::string Repeated(std::string_view piece, size_t count) {
  std::string text;
  while (count-- > 0) text += piece;
  return text;
}

// The code of the xml_exc that `getter` throws, or 0.
inline int FailureOf(auto getter) {
  try {
    getter();
    return 0;
  } catch (const xml_exc& failure) {
    return failure.code;
  }
}

}  // namespace qel::test
