/*
 * Turns a value as written in XML into the text it stands for and copies it only when something
 * has to change. Unescape looks for the first byte that does not stand for itself and returns a
 * view of the input if nothing has to be replaced. Otherwise it alternates between copying a plain
 * run into the work buffer and replacing the byte or entity that ended the run. The reader's
 * methods at the end wrap this for whole values, or run one replacement step, and take the
 * fragment rules from the reader's mode.
 */
#include "xml/unescape.h"

#include <qeldiag/xml/reader.h>

#include <algorithm>

#include "runtime/text/utf_rules.h"
#include "xml/entities.h"
#include "xml/scan.h"

namespace qel::xml {
namespace {

// Zero is not a quote character, so one variable can tell both whether a quote is open and which
// character closes it.
constexpr char kOutsideQuotes = 0;

constexpr bool IsQuote(char c) { return c == '"' || c == '\''; }

char32_t AnyEntity(std::string_view name) {
  const char32_t code = XmlEntity(name);
  return code != kNoCharacter ? code : HtmlEntity(name);
}

// The Append functions return the end of what they took, or null for a bad entity.

const char* AppendEntity(char32_t (*code_of)(std::string_view), const char* name, const char* end,
                         buff_of<char>& value) {
  // Without a semicolon before the end the code stays kNoCharacter, so the return below cannot
  // step past the end.
  const char* const semicolon = std::find(name, end, ';');
  const char32_t code = semicolon != end ? code_of({name, semicolon}) : kNoCharacter;
  if (code == kNoCharacter) return nullptr;
  char bytes[utf::kLongestCharacter];
  value.add(bytes, utf::Encode(code, bytes));
  return semicolon + 1;
}

const char* AppendEscape(bool in_fragment, const char* ampersand, const char* end,
                         buff_of<char>& value) {
  return AppendEntity(in_fragment ? AnyEntity : XmlEntity, ampersand + 1, end, value);
}

const char* AppendSpace(bool in_fragment, const char* at, const char* end, buff_of<char>& value) {
  if (in_fragment) {
    value.add(' ');
    // In a fragment a whole run of blanks becomes the one space added above.
    return std::find_if_not(at, end, IsBlank);
  }
  // Outside a fragment "\r" and "\r\n" both become one "\n", so the pair has to be skipped as two
  // bytes.
  value.add(*at == '\r' ? '\n' : *at);
  return std::string_view(at, end).starts_with("\r\n") ? at + 2 : at + 1;
}

// The first byte that does not stand for itself.
const char* FindChange(const char* at, const char* end, Place place, char open_quote) {
  // Inside quotes the other quote character stands for itself, and a single blank other than a
  // space is enough to stop.
  if (open_quote != kOutsideQuotes) {
    return std::find_if(at, end, [open_quote](char c) {
      return c == '&' || c == open_quote || (IsBlank(c) && c != ' ');
    });
  }
  for (; at != end; ++at) {
    if (*at == '&' || *at == '\r' || (place.in_attribute && IsQuote(*at))) break;
    // A lone space in a fragment can stay, so "a b" needs no copy, while "a  b" stops at the first
    // of its two spaces.
    if (place.in_fragment && IsBlank(*at) && (*at != ' ' || (at + 1 != end && IsBlank(at[1])))) {
      break;
    }
  }
  return at;
}

}  // namespace

void MakeRoom(buff_of<char>& buffer, size_t count) {
  if (buffer.reserve_add(count) == nullptr) throw MEM_NOTENOUGH_ERR;
}

std::string_view Unescape(std::string_view raw, Place place, buff_of<char>& work) {
  work.reset();
  const char* at = raw.begin();
  const char* const end = raw.end();
  // The opening quote is taken here so that a fully quoted value can still be returned as a view
  // between its quotes.
  char quote = place.in_attribute && at != end && IsQuote(*at) ? *at++ : kOutsideQuotes;

  const char* change = FindChange(at, end, place, quote);
  // For "abc" in quotes the search stops at the closing quote with one byte left, and the view is
  // abc. An unclosed quote fails this test and reaches the check after the loop.
  if (quote == kOutsideQuotes ? change == end : end - change == 1 && *change == quote) {
    return {at, change};
  }

  // Nothing is shorter than what it stands for.
  MakeRoom(work, raw.size());
  for (; change != end; change = FindChange(at, end, place, quote)) {
    work.add(at, change - at);
    at = change + 1;
    if (*change == '&') {
      at = AppendEscape(place.in_fragment, change, end, work);
      if (at == nullptr) return {};
    } else if (IsQuote(*change)) {
      quote = quote == kOutsideQuotes ? *change : kOutsideQuotes;
    } else if (quote != kOutsideQuotes) {
      work.add(' ');
    } else {
      at = AppendSpace(place.in_fragment, change, end, work);
    }
  }
  if (quote != kOutsideQuotes) return {};
  work.add(at, end - at);
  return {work.str(), work.size()};
}

}  // namespace qel::xml

using namespace qel::xml;

namespace {

// The length is input and output. A result that lies in the input is not terminated there, so
// callers have to go by the length.
const char* UnescapeCounted(int* length, const char* raw, Place place, buff_of<char>& work) {
  const std::string_view value = Unescape({raw, raw + *length}, place, work);
  *length = static_cast<int>(value.size());
  return value.data();
}

}  // namespace

const char* XML_READER::unescape_value(int* length, const char* raw, buff_of<char>& work) const {
  return UnescapeCounted(length, raw, {false, mode_ == kFragment}, work);
}

const char* XML_READER::unescape_attr(int* length, const char* raw, buff_of<char>& work) const {
  return UnescapeCounted(length, raw, {true, mode_ == kFragment}, work);
}

const char* XML_READER::handling_white_spc(const char* from, const char* end,
                                           buff_of<char>& value) const {
  return AppendSpace(mode_ == kFragment, from, end, value);
}

// Expects `from` at the ampersand, whereas base_entities and html_entities expect it at the first
// letter of the name.
const char* XML_READER::handling_esc_seq(const char* from, const char* end,
                                         buff_of<char>& value) const {
  return AppendEscape(mode_ == kFragment, from, end, value);
}

const char* XML_READER::base_entities(const char* from, const char* end, buff_of<char>& value) {
  return AppendEntity(XmlEntity, from, end, value);
}

const char* XML_READER::html_entities(const char* from, const char* end, buff_of<char>& value) {
  return AppendEntity(HtmlEntity, from, end, value);
}
