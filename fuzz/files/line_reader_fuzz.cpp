#include <qeldiag/files/line_reader.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdio>
#include <string>

#include "support/fuzz_target.h"

namespace {

// The two read the same data and must find as many lines. Returns the lines joined.
std::string ReadAll(file_buffer narrow, file_buffer wide) {
  std::string text;
  buff_of<char> line;
  buff_of<char16_t> wide_line;
  while (const size_t length = narrow.getline(line)) {
    const std::string_view view(line.str(), length);
    QEL_FUZZ_CHECK(view.find('\r') == view.npos && view.find('\n') >= length - 1);
    QEL_FUZZ_CHECK(wide.wgetline(wide_line) != 0);
    text += view;
  }
  QEL_FUZZ_CHECK(wide.wgetline(wide_line) == 0);
  return text;
}

}  // namespace

QEL_FUZZ_TARGET(line_reader) {
  file_buffer whole;
  whole.set_buff(input.data(), input.size());
  const std::string from_memory = ReadAll(whole, whole);
  if (input.empty()) return;

  std::FILE* streams[2];
  for (auto& stream : streams)
    stream = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  const std::string from_stream = ReadAll(streams[0], streams[1]);
  // Only beyond the first block may the two judge the encoding differently.
  QEL_FUZZ_CHECK(input.size() >= 512 || from_stream == from_memory);

  std::rewind(streams[0]);
  buff_of<char> line;
  std::string raw;
  while (const size_t length = fgetline_r(line, streams[0])) raw.append(line.str(), length);
  std::string expected(input);
  std::erase(raw, '\r');
  std::erase(expected, '\r');
  QEL_FUZZ_CHECK(raw == expected);
  for (std::FILE* stream : streams) std::fclose(stream);
}
