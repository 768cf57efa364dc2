// One conversion of a format: reading it, and repairing what makes no sense in it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace qel {

// What a text conversion without a size takes.
enum class TextMode {
  kPlain,  // %s and %c are narrow, %S and %C 16-bit.
  kWide,   // The other way round.
};

// The arguments of one formatting, taken in turn.
class FormatArguments {
 public:
  explicit FormatArguments(va_list list) { va_copy(list_, list); }
  FormatArguments(const FormatArguments&) = delete;
  FormatArguments& operator=(const FormatArguments&) = delete;
  ~FormatArguments() { va_end(list_); }

  template <class T>
  T Next() {
    return va_arg(list_, T);
  }

 private:
  va_list list_;
};

struct Conversion {
  enum Flag : unsigned {
    kLeft = 1 << 0,       // -
    kZero = 1 << 1,       // 0
    kPlus = 1 << 2,       // +
    kSpace = 1 << 3,      // space
    kAlternate = 1 << 4,  // #
    kGrouped = 1 << 5,    // '
  };
  enum class Kind : uint8_t { kSigned, kUnsigned, kPointer, kFloating, kCharacter, kText };

  bool Has(Flag flag) const { return (flags & flag) != 0; }
  bool HasPrecision() const { return precision >= 0; }

  unsigned flags = 0;
  int width = 0;
  int precision = -1;
  Kind kind = Kind::kSigned;
  char letter = 0;
  uint8_t base = 0;
  uint8_t bits = 0;    // Of an integer, a character or a text's unit.
  bool sized = false;  // The format gave the size; the caller knows what kind of text it passes.
};

// Reads the conversion that follows a '%' and takes the arguments of its stars. Returns the
// position after it, or null if it has no known letter.
template <class T>
const T* ReadConversion(const T* format, TextMode mode, FormatArguments& arguments,
                        Conversion& result);

}  // namespace qel
