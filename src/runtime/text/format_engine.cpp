#include "runtime/text/format_engine.h"

#include <type_traits>

#include "runtime/text/ascii.h"
#include "runtime/text/failure_callback.h"
#include "runtime/text/format_number.h"
#include "runtime/text/transcode.h"

namespace qel {
namespace {

using enum Conversion::Flag;

constexpr std::string_view kNullText = "(null)";

// Whether a 16-bit argument reads like four narrow characters. The opposite mistake cannot be
// recognised: 16-bit ASCII, read as narrow text, has ended after its first character.
bool LooksNarrow(std::u16string_view text) {
  constexpr char16_t kFirstUnlikelyUnit = 0x2800;
  const auto is_printable = [](unsigned byte) { return byte >= ' ' && IsAscii(byte); };
  const auto is_two_printable = [&](char16_t unit) {
    return is_printable(unit >> 8) && is_printable(unit & 0xFF);
  };
  return text.size() >= 2 && text[0] >= kFirstUnlikelyUnit && is_two_printable(text[0]) &&
         is_two_printable(text[1]);
}

// The whole characters at the start of a 16-bit text that take at most `room` bytes in UTF-8. No
// unit is read that the bytes left could not show, so the text need not be terminated where the
// room ends.
std::u16string_view FitInBytes(const char16_t* text, size_t room) {
  size_t taken = 0;
  for (size_t used = 0; used < room && text[taken] != 0;) {
    // Alone or with its partner, a high surrogate takes three bytes at least.
    const bool high = utf::IsHighSurrogate(text[taken]);
    if (high && room - used < 3) break;
    const utf::Character character = utf::Decode(&text[taken], high ? 2 : 1);
    used += utf::EncodedLength<char>(character.code);
    if (used > room) break;
    taken += character.length;
  }
  return {text, taken};
}

template <class T>
class Formatter {
 public:
  using View = std::basic_string_view<T>;

  Formatter(FormatOutput<T>& output, va_list arguments, TextMode mode, View before)
      : output_(output), arguments_(arguments), mode_(mode), before_(before) {}

  void Run(const T* format) {
    while (*format != 0)
      format = *format == '%' ? WriteDirective(format + 1) : WriteLiteral(format);
  }

 private:
  static constexpr bool kNarrow = std::is_same_v<T, char>;

  // These two return where the format goes on.
  const T* WriteLiteral(const T* format) {
    const T* end = format;
    while (*end != 0 && *end != '%') ++end;
    output_.Write(View(format, end));
    return end;
  }

  const T* WriteDirective(const T* format) {
    if (*format == '/') {
      WriteSeparator();
      return format + 1;
    }
    if (*format == '%') {
      output_.Fill('%', 1);
      return format + 1;
    }
    if (const T* const end = ReadConversion(format, mode_, arguments_, conversion_)) {
      WriteArgument();
      return end;
    }
    ReportFailure("wrong Format");
    output_.Fill('%', 1);
    return format;
  }

  void WriteSeparator() {
    const View so_far = output_.text().empty() ? before_ : output_.text();
    if (so_far.empty() || output_.is_cut()) return ReportFailure("prf_r %/");
    if (!IsPathSeparator(so_far.back())) output_.Fill('\\', 1);
  }

  void WriteArgument() {
    IntegerDigits digits;
    switch (conversion_.kind) {
      case Conversion::Kind::kSigned:
      case Conversion::Kind::kUnsigned:
        return WriteNumeral(SpellInteger(conversion_, NextInteger(), digits));
      case Conversion::Kind::kPointer:
        return WriteNumeral(SpellPointer(conversion_, arguments_.Next<const void*>(), digits));
      case Conversion::Kind::kFloating:
        return WriteFloating(arguments_.Next<double>());
      case Conversion::Kind::kCharacter:
        return WriteCharacter(arguments_.Next<unsigned>() & UINT32_MAX >> (32 - conversion_.bits));
      case Conversion::Kind::kText:
        return conversion_.bits == 8 ? WriteText(arguments_.Next<const char*>())
                                     : WriteText(arguments_.Next<const char16_t*>());
    }
  }

  uint64_t NextInteger() {
    return conversion_.bits == 64 ? arguments_.Next<uint64_t>() : arguments_.Next<unsigned>();
  }

  // Pads what `write` writes, which counts as `length`, to the conversion's width.
  void Padded(size_t length, char filler, auto write) {
    const auto width = static_cast<size_t>(conversion_.width);
    const size_t padding = width > length ? width - length : 0;
    if (!conversion_.Has(kLeft)) output_.Fill(filler, padding);
    write();
    if (conversion_.Has(kLeft)) output_.Fill(' ', padding);
  }

  char TextFiller() const { return conversion_.Has(kZero) ? '0' : ' '; }

  void WriteNumeral(const Numeral& numeral) {
    Padded(numeral.size(), ' ', [&] {
      if (!numeral.prefix.empty()) output_.Write(numeral.prefix);
      output_.Fill('0', numeral.zeros);
      output_.Write(numeral.digits);
    });
  }

  // Not inlined, so that only this conversion pays for the large array.
  [[gnu::noinline]] void WriteFloating(double value) {
    FloatingDigits digits;
    WriteNumeral(SpellFloating(conversion_, value, digits));
  }

  void WriteCharacter(char32_t code) {
    T units[utf::kLongestCharacter] = {static_cast<T>(code)};
    size_t length = conversion_.bits == 8 ? 1 : utf::Encode(utf::Encodable(code), units);
    if (code == 0 && conversion_.Has(kAlternate)) length = 0;
    const bool counts_bytes = kNarrow && !conversion_.Has(kAlternate);
    Padded(counts_bytes ? length : std::min<size_t>(length, 1), TextFiller(),
           [&] { output_.WriteWhole(View(units, length), length); });
  }

  void WriteNullText() {
    if (conversion_.HasPrecision() && conversion_.precision < std::ssize(kNullText)) return;
    Padded(kNullText.size(), TextFiller(), [&] { output_.Write(kNullText); });
  }

  void WritePlainBytes(const char* bytes) {
    const std::string_view text =
        conversion_.HasPrecision() ? BoundedView(bytes, conversion_.precision) : bytes;
    Padded(text.size(), TextFiller(), [&] { output_.Write(text); });
  }

  // The start of `text` that the precision allows.
  template <class From>
  std::basic_string_view<From> Limited(const From* text) const {
    if (!conversion_.HasPrecision()) return text;
    // The precision counts the output's units; '#' turns it to those of the other encoding, unless
    // only UTF-16 is involved.
    const bool turned = conversion_.Has(kAlternate) && (kNarrow || std::is_same_v<From, char>);
    const auto precision = static_cast<size_t>(conversion_.precision);
    if (std::is_same_v<From, T> != turned) return utf::WholeCharacters(text, precision);
    if constexpr (std::is_same_v<From, char16_t>) return FitInBytes(text, precision);
    return {text, utf::MeasureWhatFits(text, precision, utf::Illegal::kIgnore).source};
  }

  template <class From>
  void WriteText(const From* argument) {
    if (argument == nullptr) return WriteNullText();
    if constexpr (kNarrow && std::is_same_v<From, char>) {
      if (conversion_.sized) return WritePlainBytes(argument);
    }
    const std::basic_string_view<From> text = Limited(argument);
    if constexpr (std::is_same_v<From, char16_t>) {
      if (!conversion_.sized && LooksNarrow(text)) ReportFailure("prf_r char?");
    }
    const size_t length = LengthIn<T>(text);
    const bool counts_utf16 = kNarrow && conversion_.Has(kAlternate);
    Padded(counts_utf16 ? LengthIn<char16_t>(text) : length, TextFiller(),
           [&] { output_.WriteWhole(text, length); });
  }

  template <class To, class From>
  static size_t LengthIn(std::basic_string_view<From> text) {
    return std::is_same_v<To, From> ? text.size() : utf::Measure(text, utf::Illegal::kIgnore);
  }

  FormatOutput<T>& output_;
  FormatArguments arguments_;
  const TextMode mode_;
  const View before_;
  Conversion conversion_;
};

}  // namespace

template <class T>
void prf_r(FormatOutput<T>& output, const T* format, va_list arguments, TextMode mode,
           std::basic_string_view<T> before) {
  Formatter<T>(output, arguments, mode, before).Run(format);
  output.Terminate();
  if (output.is_cut()) ReportFailure("prf_r small");
}

template void prf_r(FormatOutput<char>&, const char*, va_list, TextMode, std::string_view);
template void prf_r(FormatOutput<char16_t>&, const char16_t*, va_list, TextMode,
                    std::u16string_view);

}  // namespace qel
