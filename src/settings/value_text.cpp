#include "settings/value_text.h"

#include <qeldiag/runtime/characters.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>

#include "platform/separated_text.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"
#include "runtime/text/format.h"
#include "runtime/text/utf_rules.h"

namespace qel::settings {
namespace {

// Numbers

constexpr unsigned kBaseByPrefix = 0;

// What the C library skips before a number.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Takes at most `limit` digits off `rest`. A value far beyond 32 bits stops growing.
std::optional<int64_t> TakeDigits(std::string_view& rest, unsigned base, size_t limit = SIZE_MAX) {
  constexpr int64_t kCeiling = int64_t{1} << 40;
  int64_t value = 0;
  size_t count = 0;
  for (; count < std::min(rest.size(), limit) && DigitValue(rest[count]) < base; ++count) {
    value = std::min(value * base + DigitValue(rest[count]), kCeiling);
  }
  rest.remove_prefix(count);
  return count != 0 ? std::optional(value) : std::nullopt;
}

bool TakePrefix(std::string_view& rest, std::string_view prefix) {
  const bool present = rest.starts_with(prefix);
  if (present) rest.remove_prefix(prefix.size());
  return present;
}

void SkipAny(std::string_view& rest, std::string_view characters) {
  rest.remove_prefix(std::min(rest.find_first_not_of(characters), rest.size()));
}

// In the syntax of strtol, whose own range is too wide here.
std::optional<int64_t> TakeSigned(std::string_view& rest, unsigned base) {
  SkipAny(rest, kWhiteSpace);
  const bool negative = TakePrefix(rest, "-");
  if (!negative) TakePrefix(rest, "+");
  if (base == kBaseByPrefix) {
    base = TakePrefix(rest, "0x") || TakePrefix(rest, "0X") ? 16 : rest.starts_with('0') ? 8 : 10;
  }
  const std::optional<int64_t> value = TakeDigits(rest, base);
  return value && negative ? -*value : value;
}

std::optional<int> Narrow(std::optional<int64_t> value) {
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> ParseWholeNumber(std::string_view text) {
  const std::optional<int> number = Narrow(TakeSigned(text, kBaseByPrefix));
  return text.empty() ? number : std::nullopt;
}

std::optional<int> TakeTerm(std::string_view& rest) {
  if (TakePrefix(rest, "0b")) return Narrow(TakeDigits(rest, 2));
  if (!TakePrefix(rest, "b")) return Narrow(TakeSigned(rest, kBaseByPrefix));
  const std::optional<int> bit = Narrow(TakeSigned(rest, 10));
  return bit ? std::optional(1 << (*bit & 31)) : std::nullopt;
}

// From left to right, without precedence, and wrapping around.
std::optional<int> ParseExpression(std::string_view rest) {
  unsigned result = 0;
  for (char operation = '+';; rest.remove_prefix(1)) {
    const std::optional<int> term = TakeTerm(rest);
    if (!term) return std::nullopt;
    result = operation == '+' ? result + *term : operation == '-' ? result - *term : result * *term;
    SkipAny(rest, " \t");
    if (rest.empty()) return result;
    operation = rest.front();
    if (operation != '+' && operation != '-' && operation != '*') return std::nullopt;
  }
}

std::optional<int> ParseTruthOr(auto parse, const std::string& text) {
  const int truth = BoolNameToValue(text.c_str());
  return truth >= 0 ? truth : parse(text);
}

// A subnormal number raises ERANGE too, but is a value that we write ourselves.
std::optional<double> ParseDouble(const std::string& text) {
  errno = 0;
  const double number = strtod_r(text.c_str(), nullptr);
  const bool out_of_range = errno == ERANGE && (number == 0 || std::isinf(number));
  errno = 0;
  return out_of_range ? std::nullopt : std::optional(number);
}

std::string FormatDouble(double number) {
  constexpr int kDigits = 15;
  constexpr int kExactDigits = 17;
  // Rounded to 15 digits, the few numbers beyond this one would read back as an overflow.
  constexpr double kLargestRoundable = 1.797693134862315e308;
  return Format("%.*g", std::abs(number) < kLargestRoundable ? kDigits : kExactDigits, number);
}

// Enumerations

std::optional<int> ParseName(const CEnumType& names, std::string_view term) {
  const int position = names.GetIndexOfName(std::string(term).c_str());
  if (position < 0 || position >= names.GetNumOfAllEnums()) return ParseWholeNumber(term);
  return +names.GetElements()[position].value;
}

std::optional<int> ParseNames(const CEnumType& names, std::string_view rest) {
  unsigned result = 0;
  for (char separator = '+';;) {
    const size_t end = rest.find_first_of("|+");
    const std::optional<int> term = ParseName(names, rest.substr(0, end));
    if (!term) return std::nullopt;
    result = separator == '+' ? result + *term : result | *term;
    if (end == rest.npos) return result;
    separator = rest[end];
    rest.remove_prefix(end + 1);
  }
}

const SEnumTypeElement* GreatestIn(const CEnumType& names, int bits) {
  const int position = names.GetIndexOfGreatestSet(bits);
  return position >= 0 ? &names.GetElements()[position] : nullptr;
}

std::string FormatExactName(const CEnumType& names, int value) {
  const SEnumTypeElement* element = GreatestIn(names, value);
  return element != nullptr && element->value == value ? +element->name : std::to_string(value);
}

std::string FormatNames(const CEnumType& names, int value) {
  if (value == 0) return FormatExactName(names, 0);
  std::string text;
  int rest = value;
  while (const SEnumTypeElement* element = rest != 0 ? GreatestIn(names, rest) : nullptr) {
    text.append(rest != value ? "|" : "").append(element->name);
    rest &= ~element->value;
  }
  if (rest != 0) text.append(rest != value ? "+" : "").append(std::to_string(rest));
  return text;
}

std::string FormatInt(const CEnumType* names, int value) {
  return names != nullptr ? FormatNames(*names, value) : std::to_string(value);
}

// Strings

constexpr std::string_view kEscapedBytes = "\a\b\t\n\v\f\r\\";
constexpr std::string_view kEscapeLetters = "abtnvfr\\";

std::string Escape(std::string_view bytes, auto is_plain) {
  std::string text;
  for (const char c : bytes) {
    if (is_plain(c)) {
      text += c;
    } else if (const size_t known = kEscapedBytes.find(c); known != kEscapedBytes.npos) {
      text += {'\\', kEscapeLetters[known]};
    } else {
      text += Format("\\x%02x", CodeOf(c));
    }
  }
  return text;
}

std::string EscapeToAscii(std::string_view bytes) {
  return Escape(bytes, [](char c) { return IsAscii(c) && c >= ' ' && c != '\\'; });
}

// Takes an escape, whose backslash has been read, off `rest`. What is none stands for itself.
std::string TakeEscape(std::string_view& rest) {
  if (rest.empty()) return "\\";
  const char letter = rest.front();
  rest.remove_prefix(1);
  if (const size_t known = kEscapeLetters.find(letter); known != kEscapeLetters.npos) {
    return {kEscapedBytes[known]};
  }
  if (letter == 'x') return {static_cast<char>(TakeDigits(rest, 16, 2).value_or(0))};
  return {'\\', letter};
}

std::string Unescape(std::string_view rest) {
  std::string bytes;
  for (size_t plain; (plain = rest.find('\\')) != rest.npos;) {
    bytes += rest.substr(0, plain);
    rest.remove_prefix(plain + 1);
    bytes += TakeEscape(rest);
  }
  return bytes += rest;
}

// In the lossless form of wide text, a unit from U+EC80 to U+ECFF stands for a byte outside UTF-8.
// Some runs of them spell a character in UTF-8, and would read back as that.
bool IsRawByte(char16_t unit) { return utf::IsRawByte(unit); }

bool ReadsBackAsBytes(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (utf::Decode(bytes.data() + i, bytes.size() - i).legal) return false;
  }
  return true;
}

// UTF-8 with escapes, as for bytes. A run of raw bytes that would read back as anything else is
// written as escapes of its units, which read back as those units.
std::string EscapeWideToAscii(std::u16string_view units) {
  std::string text;
  for (;;) {
    const size_t plain = std::ranges::find_if(units, IsRawByte) - units.begin();
    text += EscapeToAscii(ToUtf8(units.substr(0, plain)));
    units.remove_prefix(plain);
    if (units.empty()) return text;
    const std::u16string_view run =
        units.substr(0, std::ranges::find_if_not(units, IsRawByte) - units.begin());
    units.remove_prefix(run.size());
    std::string bytes(run.size(), '\0');
    std::ranges::transform(run, bytes.begin(),
                           [](char16_t unit) { return static_cast<char>(unit & 0xFF); });
    if (ReadsBackAsBytes(bytes)) {
      text += EscapeToAscii(bytes);
    } else {
      for (const char16_t unit : run) text += Format("\\u%04x", unsigned{unit});
    }
  }
}

// The unit of a "\u" escape, read off what follows the "u" as scanf's "%4x" reads it: white space,
// then at most four characters, which may hold a sign and a "0x". A "0x" without digits reads as 0,
// as the C library reads it. A negative value names no unit; like any code beyond Unicode, it is
// reported and becomes "?".
std::optional<char16_t> TakeEscapedUnit(std::string_view& rest) {
  constexpr size_t kWidth = 4;
  std::string_view field = rest;
  SkipAny(field, kWhiteSpace);
  std::string_view number = field.substr(0, kWidth);
  const size_t width = number.size();
  const bool negative = TakePrefix(number, "-");
  if (!negative) TakePrefix(number, "+");
  const bool prefixed = TakePrefix(number, "0x") || TakePrefix(number, "0X");
  const std::optional<int64_t> digits = TakeDigits(number, 16);
  if (!digits && !prefixed) return std::nullopt;
  rest = field.substr(width - number.size());
  const auto value = static_cast<uint32_t>(digits.value_or(0));
  return static_cast<char16_t>(utf::Encodable(negative ? 0 - value : value));
}

// A "\u" escape is the unit that it names, whatever stands beside it; the rest is UTF-8.
std::u16string UnescapeWide(std::string_view rest) {
  std::u16string units;
  std::string bytes;
  for (size_t plain; (plain = rest.find('\\')) != rest.npos;) {
    bytes += rest.substr(0, plain);
    rest.remove_prefix(plain + 1);
    std::string_view escape = rest;
    if (const std::optional<char16_t> unit =
            TakePrefix(escape, "u") ? TakeEscapedUnit(escape) : std::nullopt) {
      units += ToUtf16(std::exchange(bytes, {}));
      units += *unit;
      rest = escape;
    } else {
      bytes += TakeEscape(rest);
    }
  }
  return units += ToUtf16(bytes += rest);
}

// Arrays

template <class T>
std::string FormatElements(const Value& array, auto format) {
  std::string text;
  const char* separator = "";
  for (const T element : ElementsOf<T>(array)) {
    text.append(std::exchange(separator, ",")).append(format(element));
  }
  return text;
}

std::string FormatMembers(const CEnumType& names, const Value& set) {
  std::string text;
  const char* separator = "";
  for (int member = 0; const int present : ElementsOf<int>(set)) {
    if (present != 0) text.append(std::exchange(separator, ",")) += FormatExactName(names, member);
    ++member;
  }
  return text;
}

// Calls `take(elements, index, piece)` for a piece for each element, as far as there are any. The
// elements that it is given are stored together, so that the callback hears of one change.
template <class T>
bool ParsePieces(State& setting, const Value& start, std::string_view rest, auto take) {
  std::vector<T> elements(setting.default_value().word);
  std::ranges::copy(ElementsOf<T>(start), elements.begin());
  bool valid = true;
  for (size_t index = 0; index < elements.size() && !rest.empty(); ++index) {
    valid &= take(elements, index, std::string(TakeUpTo(rest, ',')));
  }
  if (!elements.empty()) setting.WriteElements(elements.data());
  return valid;
}

template <class T>
bool ParseElements(State& setting, std::string_view text, auto parse) {
  // Not a copy of the value, which would make its block look shared.
  const Value* stored = setting.Stored();
  const Value& start = stored != nullptr && stored->block ? *stored : setting.default_value();
  return ParsePieces<T>(setting, start, text, [&](auto& elements, size_t index, const auto& piece) {
    const std::optional<T> element = parse(piece);
    if (element) elements[index] = *element;
    return element.has_value();
  });
}

bool ParseMembers(State& setting, std::string_view text) {
  return ParsePieces<int>(setting, {}, text, [&](auto& elements, size_t, const auto& piece) {
    const std::optional<int> member = ParseNames(*setting.names(), piece);
    if (member && static_cast<size_t>(*member) < elements.size()) elements[*member] = 1;
    return member.has_value();
  });
}

bool WriteNumber(State& setting, auto number) {
  if (number) setting.Write(NumberValue(*number));
  return number.has_value();
}

}  // namespace

std::string FormatValue(const State& setting) {
  const CEnumType* names = setting.names();
  switch (setting.kind()) {
    case Kind::kInt:
      return FormatInt(names, setting.ReadNumber<int>());
    case Kind::kDouble:
      return FormatDouble(setting.ReadNumber<double>());
    case Kind::kText:
      return EscapeToAscii(TextOf<char>(setting.ReadValue()));
    case Kind::kWideText:
      return EscapeWideToAscii(TextOf<char16_t>(setting.ReadValue()));
    case Kind::kInts:
      if (setting.type() == STSTYPES::SET) return FormatMembers(*names, setting.ReadValue());
      return FormatElements<int>(setting.ReadValue(), [&](int n) { return FormatInt(names, n); });
    case Kind::kDoubles:
      return FormatElements<double>(setting.ReadValue(), FormatDouble);
    default:
      return {};
  }
}

bool ParseValue(State& setting, const char* text) {
  const CEnumType* names = setting.names();
  switch (setting.kind()) {
    case Kind::kInt:
      return WriteNumber(setting, names != nullptr ? ParseNames(*names, text)
                                                   : ParseTruthOr(ParseExpression, text));
    case Kind::kDouble:
      return WriteNumber(setting, ParseDouble(text));
    case Kind::kText:
      setting.Write(TextValue(Unescape(text).c_str()));
      return true;
    case Kind::kWideText:
      setting.Write(TextValue(UnescapeWide(text).c_str()));
      return true;
    case Kind::kInts:
      if (setting.type() == STSTYPES::SET) return ParseMembers(setting, text);
      return ParseElements<int>(setting, text, [&](const std::string& piece) {
        return names != nullptr ? ParseNames(*names, piece) : ParseTruthOr(ParseWholeNumber, piece);
      });
    case Kind::kDoubles:
      return ParseElements<double>(setting, text, ParseDouble);
    default:
      return false;
  }
}

int LeadingDecimal(std::string_view text) {
  return static_cast<int>(std::clamp<int64_t>(TakeSigned(text, 10).value_or(0), INT_MIN, INT_MAX));
}

std::string EscapeLineEnds(std::string_view text) {
  return Escape(text, [](char c) { return c != '\r' && c != '\n'; });
}

}  // namespace qel::settings
