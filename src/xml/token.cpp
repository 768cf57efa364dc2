// The typed getters of a token.
#include <qeldiag/xml/reader.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/memory/out_of_memory.h"
#include "runtime/text/heap_text.h"
#include "xml/name_index.h"
#include "xml/number.h"
#include "xml/scan.h"
#include "xml/unescape.h"

using namespace qel::xml;

namespace {

void Require(bool converts) {
  if (!converts) throw xml_exc(xml_exc::kBadValue);
}

// The view points into the document or into `work`, so `work` must outlive it. Asking for the size
// is what spares a copy of a value that needs no unescaping.
std::string_view ValueOf(const XML_READER::TOKEN& token, buff_of<char>& work) {
  int size = 0;
  const char* const text = token.get_value_u8str_poi(&size, work);
  return {text, text + size};
}

std::string_view WithoutBlankEnds(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The number must take up the whole text: "12x" leaves "x" and throws, as does a text without
// digits. One that is too large does not throw but gives UINT32_MAX.
uint32_t WholeNumber(std::string_view text, int base) {
  Require(!text.empty());
  const uint32_t number = TakeNumber(text, base);
  Require(text.empty());
  return number;
}

// With base 16 and two digits, "0A0B" gives 10, then 11; a last group that is too short throws.
uint32_t TakeFixedNumber(std::string_view& list, int base, size_t digits) {
  Require(digits <= list.size());
  const uint32_t number = WholeNumber(list.substr(0, digits), base);
  list.remove_prefix(digits);
  return number;
}

// Takes at most one separator, and leaves further spaces for the next number to skip: "1, 2" gives
// 1 and 2. An empty place counts as 0, so "1,,2" gives 1, 0, 2. Each call shortens the list or
// throws, which ends the caller's loop.
uint32_t TakeSeparatedNumber(std::string_view& list, int base) {
  const uint32_t number = TakeNumber(list, base);
  if (!list.empty()) {
    Require(list[0] == ' ' || list[0] == ',');
    list.remove_prefix(1);
  }
  return number;
}

}  // namespace

const char* XML_READER::TOKEN::get_value_u8str_poi(int* size, buff_of<char>& work) const {
  const std::string_view value = Unescape({raw, raw + length}, {in_attribute_, in_fragment_}, work);
  if (size != nullptr) {
    *size = static_cast<int>(value.size());
  } else if (value.data() != nullptr && value.data() != work.str()) {
    // Without a size the caller cannot tell where a value inside the document ends, so it gets a
    // copy.
    MakeRoom(work, value.size());
    work.add(value.data(), value.size());
    return work.str();
  }
  return value.data();
}

char* XML_READER::TOKEN::get_value_u8str() const {
  try {
    buff_of<char> work;
    return qel::CopyToHeap(ValueOf(*this, work));
  } catch (QELERR) {
    return nullptr;
  }
}

// Takes "0x10" as 16 and "010" as 8; "0xFFFFFFFF" wraps to -1.
int XML_READER::TOKEN::get_value_int() const {
  buff_of<char> work;
  return static_cast<int>(WholeNumber(WithoutBlankEnds(ValueOf(*this, work)), kAnyBase));
}

int XML_READER::TOKEN::get_value_enum(const TOKEN_ID* table) const {
  buff_of<char> work;
  const Row* const row = SearchTable(table, WithoutBlankEnds(ValueOf(*this, work))).row;
  Require(row != nullptr);
  return row->id;
}

int XML_READER::TOKEN::get_value_numarray(void* numbers, int capacity, int element_size, int base,
                                          int digits) const {
  buff_of<char> work;
  std::string_view list = WithoutBlankEnds(ValueOf(*this, work));
  int count = 0;
  for (auto* slot = static_cast<char*>(numbers); !list.empty(); slot += element_size, ++count) {
    // Checked before each write, so a list that is too long throws with `capacity` slots already
    // filled.
    Require(count < capacity && (element_size == 1 || element_size == 2 || element_size == 4));
    const uint32_t number =
        digits > 0 ? TakeFixedNumber(list, base, digits) : TakeSeparatedNumber(list, base);
    // Higher bytes are dropped without an error: 300 in a single byte becomes 44.
    std::memcpy(slot, &number, element_size);  // The low bytes come first.
  }
  return count;
}

bool XML_READER::TOKEN::is_value_empty() const {
  buff_of<char> work;
  return WithoutBlankEnds(ValueOf(*this, work)).empty();
}

// Narrows the caller's range in place and writes nothing to the text; if all is blank, the size
// becomes 0.
void XML_READER::TOKEN::trim_white_spc(int* size, const char** text) {
  const std::string_view trimmed = WithoutBlankEnds({*text, *text + *size});
  *size = static_cast<int>(trimmed.size());
  *text = trimmed.data();
}
