#include "runtime/text/format_conversion.h"

#include <algorithm>
#include <array>
#include <climits>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"

namespace qel {
namespace {

using enum Conversion::Flag;
using Kind = Conversion::Kind;

enum Size : unsigned {
  kNoSize = 0,
  kByte = 1 << 0,        // hh
  kShort = 1 << 1,       // h
  kWide = 1 << 2,        // w
  kLong = 1 << 3,        // l
  kInt32 = 1 << 4,       // I32
  kLongLong = 1 << 5,    // ll, I64
  kWord = 1 << 6,        // I, z, j, t
  kLongDouble = 1 << 7,  // L
};

// What a letter means, and what may be written with it.
struct Rule {
  char letter;
  Kind kind;
  uint8_t base;
  uint8_t flags;
  uint8_t sizes;
};

constexpr unsigned kPadding = kLeft | kZero;
constexpr unsigned kSigns = kPlus | kSpace;
constexpr unsigned kIntegerSizes = kByte | kShort | kLong | kInt32 | kLongLong | kWord;
constexpr unsigned kTextSizes = kShort | kWide | kLong;

constexpr Rule kRules[] = {
    {'d', Kind::kSigned, 10, kPadding | kSigns | kGrouped, kIntegerSizes},
    {'i', Kind::kSigned, 10, kPadding | kSigns | kGrouped, kIntegerSizes},
    {'u', Kind::kUnsigned, 10, kPadding | kGrouped, kIntegerSizes},
    {'o', Kind::kUnsigned, 8, kPadding | kAlternate | kGrouped, kIntegerSizes},
    {'x', Kind::kUnsigned, 16, kPadding | kAlternate | kGrouped, kIntegerSizes},
    {'X', Kind::kUnsigned, 16, kPadding | kAlternate | kGrouped, kIntegerSizes},
    {'b', Kind::kUnsigned, 2, kPadding | kAlternate | kGrouped, kIntegerSizes},
    {'c', Kind::kCharacter, 0, kPadding | kAlternate, kTextSizes | kLongLong},
    {'C', Kind::kCharacter, 0, kPadding | kAlternate, kTextSizes | kLongLong},
    {'s', Kind::kText, 0, kPadding | kAlternate, kTextSizes},
    {'S', Kind::kText, 0, kPadding | kAlternate, kTextSizes},
    {'p', Kind::kPointer, 16, kPadding | kAlternate, kNoSize},
    {'f', Kind::kFloating, 0, kPadding | kSigns | kAlternate, kLongDouble},
    {'e', Kind::kFloating, 0, kPadding | kSigns | kAlternate, kLongDouble},
    {'E', Kind::kFloating, 0, kPadding | kSigns | kAlternate, kLongDouble},
    {'g', Kind::kFloating, 0, kPadding | kSigns | kAlternate, kLongDouble},
    {'G', Kind::kFloating, 0, kPadding | kSigns | kAlternate, kLongDouble},
};

constexpr auto kRuleOfLetter = [] {
  std::array<Rule, 0x80> rules = {};
  for (const Rule& rule : kRules) rules[rule.letter] = rule;
  return rules;
}();

const Rule* FindRule(char32_t letter) {
  return IsAscii(letter) && kRuleOfLetter[letter].letter != 0 ? &kRuleOfLetter[letter] : nullptr;
}

unsigned FlagOf(char32_t c) {
  switch (c) {
    case '-':
      return kLeft;
    case '0':
      return kZero;
    case '+':
      return kPlus;
    case ' ':
      return kSpace;
    case '#':
      return kAlternate;
    case '\'':
      return kGrouped;
    default:
      return 0;
  }
}

template <class T>
bool Skip(const T*& format, char expected) {
  if (CodeOf(*format) != CodeOf(expected)) return false;
  ++format;
  return true;
}

// No digits mean 0, too many INT_MAX.
template <class T>
int ReadNumber(const T*& format) {
  int64_t number = 0;
  while (IsDigit(*format)) number = std::min<int64_t>(number * 10 + (*format++ - '0'), INT_MAX);
  return static_cast<int>(number);
}

template <class T>
void ReadWidth(const T*& format, FormatArguments& arguments, Conversion& conversion) {
  const int width = Skip(format, '*') ? arguments.Next<int>() : ReadNumber(format);
  if (width < 0) conversion.flags |= kLeft;
  conversion.width = width < 0 ? -std::max(width, -INT_MAX) : width;
}

template <class T>
void ReadPrecision(const T*& format, FormatArguments& arguments, Conversion& conversion) {
  if (!Skip(format, '.')) return;
  conversion.precision = Skip(format, '*') ? arguments.Next<int>() : ReadNumber(format);
  if (!conversion.HasPrecision()) ReportFailure("Precision<0");
}

template <class T>
Size ReadSize(const T*& format) {
  if (Skip(format, 'h')) return Skip(format, 'h') ? kByte : kShort;
  if (Skip(format, 'l')) return Skip(format, 'l') ? kLongLong : kLong;
  if (Skip(format, 'w')) return kWide;
  if (Skip(format, 'L')) return kLongDouble;
  if (Skip(format, 'z') || Skip(format, 'j') || Skip(format, 't')) return kWord;
  if (!Skip(format, 'I')) return kNoSize;
  const bool is_32 = format[0] == '3' && format[1] == '2';
  const bool is_64 = format[0] == '6' && format[1] == '4';
  if (!is_32 && !is_64) return kWord;
  format += 2;
  return is_32 ? kInt32 : kLongLong;
}

uint8_t IntegerBits(Size size) {
  if (size == kByte) return 8;
  if (size == kShort) return 16;
  return size == kLongLong || size == kWord ? 64 : 32;
}

// 8 for narrow text, 16 for UTF-16 and 32 for a code point.
uint8_t TextBits(char letter, Size size, TextMode mode) {
  if (size == kShort) return 8;
  if (size == kWide) return 16;
  if (size == kLong) return letter == 'C' ? 32 : 16;
  if (size == kLongLong) {
    if (letter == 'c') return 32;
    ReportFailure("extra ch Length");
  }
  return IsAsciiUpper(letter) == (mode == TextMode::kPlain) ? 16 : 8;
}

void Overrule(Conversion& conversion, Conversion::Flag flag, const char* tag) {
  if (!conversion.Has(flag)) return;
  ReportFailure(tag);
  conversion.flags &= ~flag;
}

void ResolveContradictions(Conversion& conversion) {
  const Kind kind = conversion.kind;
  if (!conversion.HasPrecision()) {
    if (kind == Kind::kText && conversion.Has(kAlternate) && conversion.width == 0) {
      ReportFailure("extra #");
    }
  } else if (kind == Kind::kCharacter) {
    ReportFailure("extra Precision");
  } else if (kind == Kind::kSigned || kind == Kind::kUnsigned) {
    Overrule(conversion, kZero, "Precision ignores 0");
  }
  if (conversion.Has(kLeft)) Overrule(conversion, kZero, "- ignores 0");
  if (conversion.Has(kPlus)) Overrule(conversion, kSpace, "+ ignores <space>");
}

void Apply(const Rule& rule, Size size, TextMode mode, Conversion& conversion) {
  // Any size, even one that is dropped, asks for the plain meaning of a text conversion.
  if (size != kNoSize) mode = TextMode::kPlain;
  if ((size & ~rule.sizes) != 0) {
    ReportFailure("extra Length");
    size = kNoSize;
  } else if ((conversion.flags & ~rule.flags) != 0) {
    ReportFailure("extra Flag");
  }
  const bool is_text = rule.kind == Kind::kText || rule.kind == Kind::kCharacter;
  conversion.flags &= rule.flags;
  conversion.kind = rule.kind;
  conversion.letter = rule.letter;
  conversion.base = rule.base;
  conversion.bits = is_text ? TextBits(rule.letter, size, mode) : IntegerBits(size);
  conversion.sized = size != kNoSize;
  ResolveContradictions(conversion);
}

}  // namespace

// Flattened, the conversion stays in registers until it is complete.
template <class T>
[[gnu::flatten]] const T* ReadConversion(const T* format, TextMode mode, FormatArguments& arguments,
                                         Conversion& result) {
  Conversion conversion;
  Size size = kNoSize;
  const Rule* rule = FindRule(CodeOf(*format));
  if (rule == nullptr) {
    for (; FlagOf(CodeOf(*format)) != 0; ++format) conversion.flags |= FlagOf(CodeOf(*format));
    ReadWidth(format, arguments, conversion);
    ReadPrecision(format, arguments, conversion);
    size = ReadSize(format);
    rule = FindRule(CodeOf(*format));
    if (rule == nullptr) return nullptr;
  }
  Apply(*rule, size, mode, conversion);
  result = conversion;
  return format + 1;
}

template const char* ReadConversion(const char*, TextMode, FormatArguments&, Conversion&);
template const char16_t* ReadConversion(const char16_t*, TextMode, FormatArguments&, Conversion&);

}  // namespace qel
