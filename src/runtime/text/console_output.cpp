#include <qeldiag/runtime/printf.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/console.h"
#include "runtime/text/ascii.h"

namespace qel {
namespace {

using platform::StreamKind;

constexpr char kEscape = '\x1B';
constexpr std::string_view kSequenceStart = "\x1B[";

template <class T>
bool Write(std::basic_string_view<T> text, FILE* stream) {
  return std::fwrite(text.data(), sizeof(T), text.size(), stream) == text.size();
}

// A sequence ends with its first letter. After an escape of another kind nothing is removed.
bool WriteWithoutSequences(std::string_view text, FILE* stream) {
  for (;;) {
    const size_t start = text.find(kEscape);
    if (start == text.npos || !text.substr(start).starts_with(kSequenceStart)) {
      return Write(text, stream);
    }
    if (!Write(text.substr(0, start), stream)) return false;
    const auto letter = std::find_if(text.begin() + start, text.end(), IsAsciiLetter<char>);
    if (letter == text.end()) return true;
    text = {letter + 1, text.end()};
  }
}

// A terminal shows the text at once, also without a line end.
bool WriteToTerminal(std::string_view text, FILE* stream, StreamKind kind) {
  const bool written =
      kind == StreamKind::kDumbTerminal ? WriteWithoutSequences(text, stream) : Write(text, stream);
  return written && std::fflush(stream) == 0;
}

}  // namespace
}  // namespace qel

int fputs_r(const char* text, FILE* stream) {
  using qel::platform::StreamKind;
  const StreamKind kind = qel::platform::KindOfStream(stream);
  if (kind == StreamKind::kFile || kind == StreamKind::kRedirected) return std::fputs(text, stream);
  return qel::WriteToTerminal(text, stream, kind) ? 0 : -1;
}

int fputws_r(const char16_t* text, FILE* stream) {
  if (qel::platform::KindOfStream(stream) != qel::platform::StreamKind::kFile) {
    return fprintf_r(stream, "%wS", text);
  }
  return qel::Write<char16_t>(text, stream) ? 0 : -1;
}
