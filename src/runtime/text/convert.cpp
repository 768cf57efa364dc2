#include "runtime/text/convert.h"

#include <algorithm>

#include "platform/code_page.h"
#include "runtime/text/transcode.h"

namespace qel {
namespace {

template <class T>
std::basic_string<utf::Other<T>> Transcoded(std::basic_string_view<T> text) {
  std::basic_string<utf::Other<T>> result(utf::Measure(text, utf::Illegal::kIgnore), 0);
  // Told the room, the conversion takes its fast path to nearer the end.
  utf::Transcode(text, result.data(), result.size());
  return result;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) { return Transcoded(utf8); }

std::string ToUtf8(std::u16string_view utf16) { return Transcoded(utf16); }

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string utf16(ansi.size(), 0);
  std::transform(ansi.begin(), ansi.end(), utf16.begin(), platform::FromAnsi);
  return utf16;
}

std::string AnsiToUtf8(std::string_view ansi) { return ToUtf8(AnsiToUtf16(ansi)); }

std::string ToAnsi(std::u16string_view utf16) {
  std::string ansi(utf16.size(), 0);
  std::transform(utf16.begin(), utf16.end(), ansi.begin(), platform::ToAnsi);
  return ansi;
}

std::string ToAnsi(std::string_view utf8) { return ToAnsi(ToUtf16(utf8)); }

}  // namespace qel
