// A cursor that reads characters, numbers and words from 8-bit or 16-bit text.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>

// How parse_of reads a word. Quotes are no part of it, and between them nothing ends it.
inline constexpr int PARSE_DQUOTES = 0x001;          // Double quotes may stand anywhere in it.
inline constexpr int PARSE_APOSTROPHES = 0x002;      // Apostrophes may.
inline constexpr int PARSE_ESCAPES = 0x004;          // A backslash escapes as in C, with \uXXXX.
inline constexpr int PARSE_IN_DQUOTES = 0x008;       // The whole word must stand in double quotes.
inline constexpr int PARSE_IN_APOSTROPHES = 0x010;   // Or in apostrophes.
inline constexpr int PARSE_KEEP_TERMINATOR = 0x020;  // The cursor stays on the terminator.
inline constexpr int PARSE_UNTIL_WHITE = 0x100;      // White space ends it too, as does the end.
inline constexpr int PARSE_UNTIL_END = 0x200;  // The end of the text will do for a terminator.

// T is char or char16_t. The text must outlive the parser, which never reads at or beyond its end.
// Nothing throws: a read that fails sets a flag, writes a trace line on the kernel's log module and
// returns 0 or what it could get, so a caller may do many reads and ask `failed` once. White space
// is tab, line feed, carriage return and space. For one thread at a time.
template <class T>
class QEL_API parse_of {
 public:
  // For `skipping`: the reads named get..., but for the binary ones, pass over white space first,
  // and words lose the white space at their end.
  static constexpr bool SKIP_WHITE = true;

  parse_of(const T* text, int length);
  parse_of(const T* text, int length, bool skipping);
  parse_of(const buff_of<T>& text);
  parse_of(const buff_of<T>& text, bool skipping);
  parse_of(const T* text);
  parse_of(const T* text, bool skipping);

  // Whether a read has failed since the last call.
  bool failed();
  void set_failed();
  void set_skip_white(bool skipping);

  bool isend() const;
  bool isnotend() const;
  // Whether fewer than, or at least, `count` characters remain.
  bool isend(int count) const;
  bool isnotend(int count) const;
  // 0 at or beyond the end.
  T lookahead(int distance) const;
  // What ended the last word; 0 for none.
  T found_terminator() const;

  // These two pass over white space; the first returns how much.
  int skip_white();
  parse_of& non_white();

  // These pass over what they are given if it comes next; otherwise they return false and the
  // cursor stays. skip2 allows spaces and tabs between its two texts.
  bool skip(T character);
  bool skip(const T* text);
  bool skip(const T* text, int length);
  bool skip2(const T* first, const T* second);
  // As `skip`, but the text must come.
  void getSkip(const T* text);
  // Passes over any of the separators and returns how many.
  int skip_separ(const T* separators);

  T getChar();

  // A field of `digits` characters, the sign and a "0x" included; a negative number allows fewer
  // and 0 any number. Base 0 is 16 after "0x" and else 10. The value wraps at 32 bits.
  int getInt(int digits, int base);
  unsigned getUInt(int digits, int base);

  // Decimal. A number out of range fails and gives the nearest value.
  int getInt();
  unsigned getUInt();
  int64_t getInt64();
  uint64_t getUInt64();

  // As strtod_r and wcstod_r read it, whatever the locale.
  double getDouble();

  // The text up to the terminator, which is consumed; `flags` are PARSE_ flags. A line feed as the
  // terminator takes a carriage return before it along.
  buff_of<T> getWord_until(T terminator, int flags);
  // The text up to white space, on which the cursor stays. An empty word fails.
  buff_of<T> getWord(int flags);
  // Passes over a word and its terminator. A faulty word gives false and is no failure.
  bool skip_until(T terminator, int flags);
  // Copies the text up to white space, terminated and cut to fit `size` characters.
  void getStringTo(T* destination, int size);

  // Raw bytes, and a little-endian number of 1, 2, 4 or 8 of them. In 16-bit text an odd size
  // leaves half a character unused.
  void getMemoryTo(void* destination, int size);
  uint64_t getBinary(int size);

  // Fails as a read does. The line shows the text at `position`, or else at the cursor.
  void log_failed(const char* message);
  void log_failed(const char* message, const T* position);
  void log_failed(const char* message, const T* extra, const T* position);

  const T* cursor;
  const T* end;

 private:
  class WordReader;

  // Where a read begins: behind the white space, if that is skipped.
  const T* BeginRead();

  bool failed_ = false;
  bool skipping_;
  T found_terminator_ = 0;
};

extern template class parse_of<char>;
extern template class parse_of<char16_t>;
