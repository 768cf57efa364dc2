#include <qeldiag/xml/loading.h>
#include <qeldiag/xml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fuzz_target.h"

namespace {

using Row = XML_READER::TOKEN_ID;
using Node = XMLDOM_READER::DOM_ELEMENT;

constexpr int kNumbered = 3;
constexpr Row kLenient[] = {{"", 0}, {"a", 1}, {"a_long_name", 2}, {"n*", kNumbered}, {"*", 4}, {}};
constexpr Row kStrict[] = {{"a", 1}, {"?p", 2}, {"n*", kNumbered}, {}};

void AllowBadValue(auto getter) {
  try {
    getter();
  } catch (const xml_exc& failure) {
    QEL_FUZZ_CHECK(failure.code == xml_exc::kBadValue);
  }
}

void TryGetters(XML_READER::TOKEN token) {
  // In a block of its own, a value cannot be over-read unnoticed.
  const std::vector<char> raw(token.raw, token.raw + token.length);
  token.raw = raw.data();

  buff_of<char> work;
  int size = 0;
  const char* const text = token.get_value_u8str_poi(&size, work);
  const std::string value(text, text + size);
  QEL_FUZZ_CHECK(size <= token.length);
  const char* const terminated = token.get_value_u8str_poi(nullptr, work);
  QEL_FUZZ_CHECK(text != nullptr ? value == terminated : terminated == nullptr);
  char* const copy = token.get_value_u8str();
  QEL_FUZZ_CHECK(value == copy);
  std::free(copy);
  const bool empty = token.is_value_empty();
  QEL_FUZZ_CHECK(empty == std::ranges::all_of(value, [](uint8_t c) { return c <= ' '; }));

  AllowBadValue([&] {
    const int number = token.get_value_int();
    const long long expected = std::strtoll(value.c_str(), nullptr, 0);
    if (expected != 0 && expected == static_cast<int>(expected)) QEL_FUZZ_CHECK(number == expected);
  });
  AllowBadValue([&] { token.get_value_enum(kStrict); });
  AllowBadValue([&] {
    constexpr int kCapacity = 4;
    const int element_size = 1 << size % 3;
    std::vector<char> numbers(kCapacity * element_size);
    const int count = token.get_value_numarray(numbers.data(), kCapacity, element_size,
                                               token.id % 2 * 16, size / 3 % 3);
    QEL_FUZZ_CHECK(empty == (count == 0));
  });
}

// Returns how many nodes the items would make.
size_t Pull(const std::string& name, const Row* table, const char* declaration,
            XML_READER::MKL mode) {
  XML_READER reader(table);
  if (reader.start(name.c_str(), declaration, mode) != QEL_OK) return 0;
  XML_READER::ELEMENT element;
  size_t nodes = 0;
  for (int kind; !reader.eof() && (kind = reader.get_element(&element)) >= 0;) {
    nodes += kind != XML_READER::kEndTag && kind != XML_READER::kInstruction;
    if (table != kLenient) continue;
    TryGetters(element.name);
    for (const XML_READER::TOKEN& attribute : element.attributes) TryGetters(attribute);
  }
  return nodes;
}

size_t Walk(const XMLDOM_READER& tree) {
  size_t nodes = 0;
  iarray_r<const Node*> path;
  for (const Node* node = tree.root; node; node = node->get_next_descendant(node, path), ++nodes) {
    int number = 0;
    for (const auto* attribute = node->get_first_numbered_attr(kNumbered, &number); attribute;) {
      attribute = node->get_next_numbered_attr(attribute, &number);
    }
    if (node->has_attr(kNumbered)) AllowBadValue([&] { node->get_attr_value_int(kNumbered); });
  }
  return nodes;
}

}  // namespace

QEL_FUZZ_TARGET(xml) {
  const std::string name = "*" + std::to_string(reinterpret_cast<uintptr_t>(input.data())) + "," +
                           std::to_string(input.size());
  const size_t nodes = Pull(name, kLenient, nullptr, XML_READER::kPlain);
  Pull(name, kLenient, nullptr, XML_READER::kFragment);
  Pull(name, kStrict, "?p", XML_READER::kPlain);

  XMLDOM_READER tree(kLenient);
  const QELERR result = tree.read(name.c_str());
  const size_t built = Walk(XMLDOM_READER(tree));
  QEL_FUZZ_CHECK(result == QEL_OK ? built == nodes : built <= nodes);

  HQELFILE file = 0;
  if (input.empty() || kQelOpenU8(name.c_str(), QELF_READ, &file) != QEL_OK) return;
  const int64_t tag = FindXMLRoot_EndTag_FPos(file);
  QEL_FUZZ_CHECK(tag == IMF_FILEFORMAT_ERR || input.substr(tag, 2).find('<') != input.npos);
  kQelClose(file);
}
