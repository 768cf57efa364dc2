#include <qeldiag/runtime/parser.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/byte_order.h"
#include "runtime/log_line.h"
#include "runtime/text/ascii.h"
#include "runtime/text/parser_words.h"
#include "runtime/text/scan_double.h"

namespace qel {
namespace {

// The origin that a report shows is part of its form, so it does not follow the code around.
template <class T>
constexpr LogFormat kReport{"parse_r: %s %s [%.*hs%s]", {"RmParse", 22}};
template <>
constexpr LogFormat kReport<char16_t>{"wparse_r: %s %S [%.*lS%s]", {"RmParse", 39}};

template <class T>
int LengthOf(const T* text) {
  return static_cast<int>(std::char_traits<T>::length(text));
}

// Returns how many characters it passed.
template <class T>
int SkipWhile(parse_of<T>& parser, auto passes) {
  const T* const start = parser.cursor;
  parser.cursor = std::find_if_not(start, parser.end, passes);
  return static_cast<int>(parser.cursor - start);
}

bool IsSign(auto c) { return c == '+' || c == '-'; }

// Passes over a sign, if there is one, and tells whether it was a minus.
template <class T>
bool SkipSign(parse_of<T>& parser) {
  return IsSign(parser.lookahead(0)) && *parser.cursor++ == '-';
}

// The unsigned part of a field that began at `start`.
template <class T>
uint32_t ReadField(parse_of<T>& parser, int digits, int base, const T* start) {
  constexpr int kPrefixLength = 2;
  int64_t room = digits == 0 ? INT64_MAX : std::abs(int64_t{digits});
  if ((base == 0 || base == 16) && parser.lookahead(0) == '0' &&
      ToAsciiLower(parser.lookahead(1)) == 'x') {
    base = 16;
    if (room > kPrefixLength) {
      parser.cursor += kPrefixLength;
      room -= kPrefixLength;
    }
  }
  if (base == 0) base = 10;

  uint32_t value = 0;
  const int count = SkipWhile(parser, [&](T c) {
    const unsigned digit = DigitValue(c);
    if (room == 0 || digit == kNoDigit || static_cast<int>(digit) >= base) return false;
    value = value * base + digit;
    --room;
    return true;
  });
  if (count == 0) {
    parser.log_failed("no uint", start);
  } else if (digits > 0 && room > 0) {
    parser.log_failed("short uint", start);
  }
  return value;
}

// Nothing when there is no digit.
template <class T>
std::optional<uint64_t> ReadDecimal(parse_of<T>& parser) {
  const T* const start = parser.cursor;
  if (SkipWhile(parser, [](T c) { return IsDigit(c); }) == 0) return std::nullopt;
  uint64_t value = 0;
  for (const T* c = start; c != parser.cursor; ++c) {
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, *c - '0', &value)) {
      parser.log_failed("uint64 overflow", start);
      return UINT64_MAX;
    }
  }
  return value;
}

// Passes over `size` bytes and returns where they begin; null when there are not that many.
template <class T>
const T* TakeBytes(parse_of<T>& parser, int size) {
  const auto count = static_cast<int>((size + sizeof(T) - 1) / sizeof(T));
  if (size < 0 || parser.isend(count)) return nullptr;
  return std::exchange(parser.cursor, parser.cursor + count);
}

}  // namespace
}  // namespace qel

using namespace qel;

template <class T>
parse_of<T>::parse_of(const T* text, int length) : parse_of(text, length, false) {}

template <class T>
parse_of<T>::parse_of(const T* text, int length, bool skipping)
    : cursor(text), end(text + std::max(length, 0)), skipping_(skipping) {}

template <class T>
parse_of<T>::parse_of(const buff_of<T>& text) : parse_of(text, false) {}

template <class T>
parse_of<T>::parse_of(const buff_of<T>& text, bool skipping)
    : parse_of(text.str(), static_cast<int>(text.size()), skipping) {}

template <class T>
parse_of<T>::parse_of(const T* text) : parse_of(text, false) {}

template <class T>
parse_of<T>::parse_of(const T* text, bool skipping) : parse_of(text, LengthOf(text), skipping) {}

template <class T>
bool parse_of<T>::failed() {
  return std::exchange(failed_, false);
}

template <class T>
void parse_of<T>::set_failed() {
  failed_ = true;
}

template <class T>
void parse_of<T>::set_skip_white(bool skipping) {
  skipping_ = skipping;
}

template <class T>
bool parse_of<T>::isend() const {
  return cursor == end;
}

template <class T>
bool parse_of<T>::isnotend() const {
  return !isend();
}

template <class T>
bool parse_of<T>::isend(int count) const {
  return end - cursor < count;
}

template <class T>
bool parse_of<T>::isnotend(int count) const {
  return !isend(count);
}

template <class T>
T parse_of<T>::lookahead(int distance) const {
  return distance < end - cursor ? cursor[distance] : 0;
}

template <class T>
T parse_of<T>::found_terminator() const {
  return found_terminator_;
}

template <class T>
int parse_of<T>::skip_white() {
  return SkipWhile(*this, [](T c) { return IsWhiteSpace(c); });
}

template <class T>
parse_of<T>& parse_of<T>::non_white() {
  skip_white();
  return *this;
}

template <class T>
const T* parse_of<T>::BeginRead() {
  if (skipping_) skip_white();
  return cursor;
}

template <class T>
bool parse_of<T>::skip(T character) {
  return skip(&character, 1);
}

template <class T>
bool parse_of<T>::skip(const T* text) {
  return skip(text, LengthOf(text));
}

template <class T>
bool parse_of<T>::skip(const T* text, int length) {
  if (length < 0 || isend(length) || !std::equal(text, text + length, cursor)) return false;
  cursor += length;
  return true;
}

template <class T>
bool parse_of<T>::skip2(const T* first, const T* second) {
  const T* const start = cursor;
  if (!skip(first)) return false;
  SkipWhile(*this, [](T c) { return c == ' ' || c == '\t'; });
  if (skip(second)) return true;
  cursor = start;
  return false;
}

template <class T>
void parse_of<T>::getSkip(const T* text) {
  BeginRead();
  if (!skip(text)) log_failed("can't skip", text, cursor);
}

template <class T>
int parse_of<T>::skip_separ(const T* separators) {
  const std::basic_string_view<T> set(separators);
  return SkipWhile(*this, [set](T c) { return set.find(c) != set.npos; });
}

template <class T>
T parse_of<T>::getChar() {
  if (BeginRead() != end) return *cursor++;
  log_failed("no char");
  return 0;
}

template <class T>
int parse_of<T>::getInt(int digits, int base) {
  const T* const start = BeginRead();
  if (IsSign(lookahead(0)) && digits != 0) {
    digits += digits > 0 ? -1 : 1;
    if (digits == 0) {
      log_failed("sign only");
      return 0;
    }
  }
  const bool negative = SkipSign(*this);
  const uint32_t magnitude = ReadField(*this, digits, base, start);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

template <class T>
unsigned parse_of<T>::getUInt(int digits, int base) {
  return ReadField(*this, digits, base, BeginRead());
}

template <class T>
int parse_of<T>::getInt() {
  const T* const start = BeginRead();
  const int64_t value = getInt64();
  if (value < INT32_MIN) log_failed("int underflow", start);
  if (value > INT32_MAX) log_failed("int overflow", start);
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

template <class T>
unsigned parse_of<T>::getUInt() {
  const T* const start = BeginRead();
  const uint64_t value = getUInt64();
  if (value > UINT32_MAX) log_failed("uint overflow", start);
  return static_cast<unsigned>(std::min<uint64_t>(value, UINT32_MAX));
}

template <class T>
int64_t parse_of<T>::getInt64() {
  const T* const start = BeginRead();
  const bool negative = SkipSign(*this);
  const std::optional<uint64_t> digits = ReadDecimal(*this);
  if (!digits) {
    log_failed("no int64", start);
    return 0;
  }
  const uint64_t largest = uint64_t{INT64_MAX} + negative;
  if (*digits > largest) log_failed(negative ? "int64 underflow" : "int64 overflow", start);
  const uint64_t magnitude = std::min(*digits, largest);
  return static_cast<int64_t>(negative ? -magnitude : magnitude);
}

template <class T>
uint64_t parse_of<T>::getUInt64() {
  BeginRead();
  const std::optional<uint64_t> value = ReadDecimal(*this);
  if (!value) log_failed("no uint64");
  return value.value_or(0);
}

template <class T>
double parse_of<T>::getDouble() {
  BeginRead();
  const auto [value, length] =
      IsWhiteSpace(lookahead(0)) ? ScannedDouble{} : ScanDouble(cursor, end - cursor);
  if (length == 0) log_failed("no double");
  cursor += length;
  return value;
}

template <class T>
buff_of<T> parse_of<T>::getWord_until(T terminator, int flags) {
  BeginRead();
  buff_of<T> word;
  WordReader(*this, terminator, flags, &word).Read();
  return word;
}

template <class T>
buff_of<T> parse_of<T>::getWord(int flags) {
  return getWord_until(' ', flags | PARSE_UNTIL_WHITE);
}

template <class T>
bool parse_of<T>::skip_until(T terminator, int flags) {
  return WordReader(*this, terminator, flags, nullptr).Read();
}

template <class T>
void parse_of<T>::getStringTo(T* destination, int size) {
  const T* const start = BeginRead();
  const int length = SkipWhile(*this, [](T c) { return !IsWhiteSpace(c); });
  if (size < 1) return log_failed("oops string", start);
  if (length == 0) log_failed("empty string", start);
  if (length >= size) log_failed("long string", start);
  *std::copy_n(start, std::min(length, size - 1), destination) = 0;
}

template <class T>
void parse_of<T>::getMemoryTo(void* destination, int size) {
  if (size == 0) return;
  const T* const bytes = TakeBytes(*this, size);
  if (!bytes) return log_failed("short mem");
  std::memcpy(destination, bytes, size);
}

template <class T>
uint64_t parse_of<T>::getBinary(int size) {
  const T* const bytes = TakeBytes(*this, size);
  if (!bytes) {
    log_failed("short binary");
    return 0;
  }
  switch (size) {
    case 1:
      return platform::LoadLittle<uint8_t>(bytes);
    case 2:
      return platform::LoadLittle<uint16_t>(bytes);
    case 4:
      return platform::LoadLittle<uint32_t>(bytes);
    case 8:
      return platform::LoadLittle<uint64_t>(bytes);
    default:
      log_failed("wrong len");
      return 0;
  }
}

template <class T>
void parse_of<T>::log_failed(const char* message) {
  log_failed(message, cursor);
}

template <class T>
void parse_of<T>::log_failed(const char* message, const T* position) {
  constexpr T kNoExtra[] = {0};
  log_failed(message, kNoExtra, position);
}

template <class T>
void parse_of<T>::log_failed(const char* message, const T* extra, const T* position) {
  constexpr int kMostShown = 20;
  failed_ = true;
  // A terminated copy, so that no log module's formatter can look beyond the end.
  std::array<T, kMostShown + 1> excerpt{};
  const auto shown = static_cast<int>(std::clamp<ptrdiff_t>(end - position, 0, kMostShown));
  std::copy_n(position, shown, excerpt.data());
  LogTrace(kKernelModule, kReport<T>, message, extra, shown, excerpt.data(),
           shown == kMostShown ? "..." : "");
}

template class parse_of<char>;
template class parse_of<char16_t>;
