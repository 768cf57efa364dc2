// The string buffer's members for XML text.
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"
#include "runtime/text/utf_rules.h"

namespace qel {
namespace {

struct Entity {
  char16_t character;
  std::string_view text;
};

// Serves both directions. The apostrophe is there for reading; NeedsEscape does not ask for it, so
// it is written as it is.
constexpr Entity kEntities[] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&apos;"},
};
constexpr std::string_view kReferenceStart = "&#x";

// Picks the literal whose type fits T, by looking it up by type in a pair of both.
template <class T>
constexpr const T* Literal(const char* narrow, const char16_t* wide) {
  return std::get<const T*>(std::pair(narrow, wide));
}

// A negative count is as good as none.
template <class T>
std::basic_string_view<T> Counted(const T* text, int count) {
  // The cast turns -1 into 4294967295, so the terminator ends the text long before the count does.
  return text != nullptr ? BoundedView(text, static_cast<unsigned>(count))
                         : std::basic_string_view<T>();
}

// An apostrophe needs no escape within the double quotes that add_attribute writes. Control
// characters do: an XML parser would turn a raw line break in an attribute into a space.
bool NeedsEscape(char32_t code) {
  return code < ' ' || code == '<' || code == '>' || code == '&' || code == '"';
}

// Goes character by character, because the narrow text may have to be widened to T.
template <class T>
void AppendAscii(buff_of<T>& buffer, std::string_view text) {
  for (const char c : text) buffer.add(static_cast<T>(c), 1);
}

template <class T>
void AppendEscape(buff_of<T>& buffer, char32_t code) {
  for (const Entity& entity : kEntities) {
    if (entity.character == code) return AppendAscii(buffer, entity.text);
  }
  // Seven characters with the terminator are enough, since codes without an entity here are below
  // 0x20: a line feed gives "&#x0a;".
  char reference[sizeof "&#x00;"];
  sprintf_r(reference, sizeof reference, "&#x%02x;", code);
  AppendAscii(buffer, reference);
}

struct Unescaped {
  char16_t character;
  size_t length;  // Of what stood for it.
};

template <class T>
bool StartsWith(std::basic_string_view<T> text, std::string_view start) {
  return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin());
}

// The entity or reference with which `text` starts.
template <class T>
std::optional<Unescaped> ReadEscape(std::basic_string_view<T> text) {
  for (const Entity& entity : kEntities) {
    if (StartsWith(text, entity.text)) return Unescaped{entity.character, entity.text.size()};
  }
  // Hexadecimal references alone are known. A decimal one such as "&#10;" is no escape here and
  // stays in the text.
  if (!StartsWith(text, kReferenceStart)) return std::nullopt;

  uint32_t value = 0;
  size_t end = kReferenceStart.size();
  for (; end < text.size() && IsHexDigit(text[end]); ++end) {
    value = value * 16 + DigitValue(text[end]);
  }
  if (end == text.size() || text[end] != ';') return std::nullopt;
  // The result is a single UTF-16 unit, so "&#x1F600;" is reported and read as '@'.
  if (value > UINT16_MAX) {
    ReportFailure("unescape wch");
    value = '@';
  }
  // The length includes the semicolon: for "&#x41;" `end` is 5 and the length 6.
  return Unescaped{static_cast<char16_t>(value), end + 1};
}

template <class T>
void AppendEscaped(buff_of<T>& buffer, std::basic_string_view<T> text) {
  // Start of the run not yet copied. Runs are added in one piece, so "a<b" takes three steps: "a",
  // "&lt;" and "b".
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!NeedsEscape(CodeOf(text[i]))) continue;
    buffer.add(text.data() + plain, i - plain);
    AppendEscape(buffer, CodeOf(text[i]));
    plain = i + 1;
  }
  buffer.add(text.data() + plain, text.size() - plain);
}

template <class T>
void AppendUnescaped(buff_of<T>& buffer, std::basic_string_view<T> text) {
  size_t plain = 0;
  // Works in one pass over the source, so its output is not read again: "&amp;lt;" becomes "&lt;"
  // and not "<".
  for (size_t i = text.find('&'); i != text.npos; i = text.find('&', i + 1)) {
    const std::optional<Unescaped> escape = ReadEscape(text.substr(i));
    // An '&' that starts no escape stays in the plain run and is copied unchanged.
    if (!escape) continue;
    buffer.add(text.data() + plain, i - plain);
    buffer.add_uni(escape->character);
    plain = i + escape->length;
  }
  buffer.add(text.data() + plain, text.size() - plain);
}

}  // namespace
}  // namespace qel

template <class T>
buff_of<T>& buff_of<T>::add_escaped(const T* text, int count) {
  // Appending would overwrite the terminator of a source in this buffer, or move it in growing.
  // The copy lies outside this buffer, so the second call goes straight on.
  if (holds(text)) return add_escaped(buff_of(text), count);
  qel::AppendEscaped(*this, qel::Counted(text, count));
  return *this;
}

template <class T>
buff_of<T>& buff_of<T>::add_unescaped(const T* text, int count) {
  if (holds(text)) return add_unescaped(buff_of(text), count);
  qel::AppendUnescaped(*this, qel::Counted(text, count));
  return *this;
}

// The value is written in hexadecimal: 26 under the name "id" gives id="0x1a" with a space before
// it.
template <class T>
buff_of<T>& buff_of<T>::add_attribute(const T* name, int value) {
  addf(qel::Literal<T>(" %s=\"%#x\"", u" %S=\"%#x\""), name, value);
  return *this;
}

template <class T>
buff_of<T>& buff_of<T>::add_attribute(const T* name, const T* value, int count) {
  // The value must be copied before the name is appended, not just before add_escaped, because the
  // name already writes over the old terminator.
  if (holds(value)) return add_attribute(name, buff_of(value), count);
  addf(qel::Literal<T>(" %s=\"", u" %S=\""), name);
  add_escaped(value, count).add(T{'"'});
  return *this;
}

template <class T>
void buff_of<T>::add_uni(char16_t unit) {
  T units[qel::utf::kLongestCharacter];
  const size_t count = qel::utf::Encode(unit, units);
  // Room for the whole character is secured first, since add alone would store part of an encoded
  // sequence when memory runs out.
  if (make_room(count) == count) add(units, count);
}

template buff_of<char>& buff_of<char>::add_escaped(const char*, int);
template buff_of<char>& buff_of<char>::add_unescaped(const char*, int);
template buff_of<char>& buff_of<char>::add_attribute(const char*, int);
template buff_of<char>& buff_of<char>::add_attribute(const char*, const char*, int);
template void buff_of<char>::add_uni(char16_t);

template buff_of<char16_t>& buff_of<char16_t>::add_escaped(const char16_t*, int);
template buff_of<char16_t>& buff_of<char16_t>::add_unescaped(const char16_t*, int);
template buff_of<char16_t>& buff_of<char16_t>::add_attribute(const char16_t*, int);
template buff_of<char16_t>& buff_of<char16_t>::add_attribute(const char16_t*, const char16_t*, int);
template void buff_of<char16_t>::add_uni(char16_t);
