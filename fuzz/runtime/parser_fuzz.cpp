// The input is a list of reads, three bytes each, then a "|" and the text to read from.
#include <qeldiag/qeldiag.h>

#include <algorithm>
#include <vector>

#include "support/fuzz_target.h"

namespace {

// Skipping a word must end where reading it does, and succeed if reading does.
template <class T>
void ReadWord(parse_of<T>& parser, T terminator, int flags) {
  parser.non_white().failed();
  parse_of<T> skipper = parser;
  const bool skipped = skipper.skip_until(terminator, flags);
  QEL_FUZZ_CHECK(!skipper.failed());
  parser.getWord_until(terminator, flags);
  // Numeric escapes may swallow what would end a skip, and words leave their blank unread.
  if ((flags & PARSE_ESCAPES) || terminator == ' ') return;
  QEL_FUZZ_CHECK(skipper.cursor == parser.cursor);
  QEL_FUZZ_CHECK(skipped || parser.failed());
}

template <class T>
void Read(parse_of<T>& parser, unsigned char kind, signed char first, signed char second) {
  const T text[] = {static_cast<T>(first), static_cast<T>(second), 0};
  const size_t room = std::max<int>(first, 0);
  switch (kind % 16) {
    case 0:
      return parser.set_skip_white(first & 1);
    case 1:
      return void(parser.getChar());
    case 2:
      return parser.getSkip(text);
    case 3:
      return void(parser.skip2(text + 1, text));
    case 4:
      return void(parser.skip_separ(text));
    case 5:
      return void(parser.getInt(first, second));
    case 6:
      return void(parser.getUInt(first, second));
    case 7:
      return void(parser.getInt());
    case 8:
      return void(parser.getUInt());
    case 9:
      return void(parser.getDouble());
    case 10:
      return parser.getStringTo(std::vector<T>(room).data(), first);
    case 11:
      return parser.getMemoryTo(std::vector<char>(room).data(), first);
    case 12:
      return void(parser.getBinary(first));
    default:
      return ReadWord(parser, text[0], (second & 0x3F) | (second & 0xC0) << 2);
  }
}

template <class T>
void ReadAll(std::string_view reads, std::string_view bytes) {
  // A block of exactly this size, so that the sanitizer sees any look beyond it.
  const std::vector<T> text(bytes.begin(), bytes.end());
  parse_of<T> parser(text.data(), static_cast<int>(text.size()));
  for (; reads.size() >= 3; reads.remove_prefix(3)) {
    const T* const before = parser.cursor;
    Read(parser, reads[0], reads[1], reads[2]);
    QEL_FUZZ_CHECK(before <= parser.cursor && parser.cursor <= parser.end);
  }
}

}  // namespace

QEL_FUZZ_TARGET(parser) {
  const size_t bar = input.find('|');
  const std::string_view text = input.substr(bar + 1);
  ReadAll<char>(input.substr(0, bar), text);
  ReadAll<char16_t>(input.substr(0, bar), text);
  conv_str2time(text.data(), text.size());
}
