// How parse_of reads words: quotes, escapes and terminators. Only for parser.cpp.
#pragma once

#include <qeldiag/runtime/parser.h>

#include <string_view>

#include "runtime/text/ascii.h"

// Reading a word and skipping one take the same walk, so that both end in the same place. Without a
// buffer to fill it decodes nothing and reports nothing.
template <class T>
class __attribute__((visibility("hidden"))) parse_of<T>::WordReader {
 public:
  WordReader(parse_of& parser, T terminator, int flags, buff_of<T>* word)
      : parser_(parser),
        start_(parser.cursor),
        terminator_(terminator),
        flags_(flags),
        word_(word) {}

  // Whether the word ended as the flags demand.
  bool Read() {
    parser_.found_terminator_ = 0;
    const Stop stop = Walk(OpenLeadingQuote());
    if (word_ && parser_.skipping_) word_->resize(size_without_white_);
    switch (stop) {
      case Stop::kOutsideQuotes:
        return FinishUnquoted();
      case Stop::kClosingQuote:
        return FinishQuoted();
      case Stop::kInsideQuotes:
        return Fail("no end quote");
      case Stop::kLonelyBackslash:
        break;
    }
    return false;
  }

 private:
  enum class Stop { kOutsideQuotes, kClosingQuote, kInsideQuotes, kLonelyBackslash };

  static constexpr int kWhollyQuoted = PARSE_IN_DQUOTES | PARSE_IN_APOSTROPHES;

  bool Has(int flags) const { return (flags_ & flags) != 0; }

  bool Fail(const char* message) { return Fail(message, start_); }
  bool Fail(const char* message, const T* position) {
    if (word_) parser_.log_failed(message, position);
    return false;
  }

  // The quote that the word begins with, or 0.
  T OpenLeadingQuote() {
    if (Has(PARSE_IN_APOSTROPHES) && parser_.skip(T('\''))) return '\'';
    if (Has(PARSE_IN_DQUOTES) && parser_.skip(T('"'))) return '"';
    if (Has(kWhollyQuoted)) Fail("not quoted");
    return 0;
  }

  Stop Walk(T quote) {
    while (parser_.isnotend()) {
      const T c = *parser_.cursor++;
      if (c == '\\' && Has(PARSE_ESCAPES)) {
        if (!ReadEscape()) return Stop::kLonelyBackslash;
      } else if (quote != 0 && c == quote) {
        if (Has(kWhollyQuoted)) return Stop::kClosingQuote;
        quote = 0;
      } else if (quote != 0) {
        Add(c);
      } else if ((c == '\'' && Has(PARSE_APOSTROPHES)) || (c == '"' && Has(PARSE_DQUOTES))) {
        quote = c;
      } else if (c == terminator_ || (Has(PARSE_UNTIL_WHITE) && qel::IsWhiteSpace(c))) {
        --parser_.cursor;
        break;
      } else {
        if (c != '\r' || terminator_ != '\n' || parser_.lookahead(0) != '\n') Add(c);
        if (qel::IsWhiteSpace(c)) continue;
      }
      KeepWhatWasAdded();
    }
    return quote != 0 ? Stop::kInsideQuotes : Stop::kOutsideQuotes;
  }

  void Add(T c) {
    if (word_) word_->add(c);
  }

  void KeepWhatWasAdded() {
    if (word_) size_without_white_ = word_->size();
  }

  // The cursor is behind the backslash. False when the text ends there.
  bool ReadEscape() {
    if (parser_.isend()) {
      Add('\\');
      KeepWhatWasAdded();
      return Fail("lonely bs", parser_.cursor - 1);
    }
    if (word_) {
      DecodeEscape();
    } else {
      ++parser_.cursor;
    }
    return true;
  }

  void DecodeEscape() {
    constexpr std::string_view kLetters = " \"'/?\\abfnrtv";
    constexpr std::string_view kMeanings = " \"'/?\\\a\b\f\n\r\t\v";
    if (qel::IsDigit(*parser_.cursor)) return AddCode(parser_.getUInt(-3, 8));
    const T c = *parser_.cursor++;
    if (c == 'x') return AddCode(parser_.getUInt(0, 16));
    if (c == 'u') return AddCode(parser_.getUInt(4, 16));
    const size_t letter = qel::IsAscii(c) ? kLetters.find(static_cast<char>(c)) : kLetters.npos;
    if (letter != kLetters.npos) return Add(kMeanings[letter]);
    Fail("invalid esc", parser_.cursor - 2);
    Add('\\');
    Add(c);
  }

  void AddCode(unsigned code) { word_->add_uni(static_cast<char16_t>(code)); }

  bool FinishUnquoted() {
    const bool blank_ends_word = word_ && terminator_ == ' ';
    const bool empty = blank_ends_word && word_->size() == 0;
    if (blank_ends_word && Has(PARSE_UNTIL_WHITE)) {
      parser_.found_terminator_ = parser_.lookahead(0);
      return !empty || Fail("empty word");
    }
    if (parser_.isnotend()) return TakeTerminator();
    return AcceptEnd() || (empty && Fail("no word"));
  }

  bool FinishQuoted() {
    parser_.found_terminator_ = parser_.cursor[-1];
    if (terminator_ == ' ') return true;
    for (; parser_.isnotend(); ++parser_.cursor) {
      // The terminator comes first: it may be white itself.
      if (*parser_.cursor == terminator_) return TakeTerminator();
      if (!qel::IsWhiteSpace(*parser_.cursor)) return Fail("wrong term");
    }
    return AcceptEnd();
  }

  bool TakeTerminator() {
    parser_.found_terminator_ = *parser_.cursor;
    if (!Has(PARSE_KEEP_TERMINATOR)) ++parser_.cursor;
    return true;
  }

  bool AcceptEnd() { return Has(PARSE_UNTIL_WHITE | PARSE_UNTIL_END) || Fail("no term"); }

  parse_of& parser_;
  const T* const start_;
  const T terminator_;
  const int flags_;
  buff_of<T>* const word_;
  size_t size_without_white_ = 0;  // White space that was quoted or escaped counts as text.
};
