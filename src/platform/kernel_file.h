// Reads the texts that the kernel makes up in /proc and /sys, without allocating.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qel::platform {

// Hands over the start of each line; what interests us always stands there.
void ForEachLine(const char* path, auto visit) {
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char block[4096];
  char line[512];
  size_t length = 0;
  for (ssize_t size; (size = TEMP_FAILURE_RETRY(read(file, block, sizeof block))) > 0;) {
    for (const char c : std::string_view(block, size)) {
      if (c == '\n') {
        visit(std::string_view(line, std::exchange(length, 0)));
      } else if (length < sizeof line) {
        line[length++] = c;
      }
    }
  }
  close(file);
}

// Fields are parted by blanks, or by the dash of a range.
inline std::string_view TakeField(std::string_view& line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  const std::string_view field = line.substr(0, line.find_first_of(" \t-"));
  line.remove_prefix(std::min(field.size() + 1, line.size()));
  return field;
}

inline uint64_t TakeNumber(std::string_view& line, int base) {
  const std::string_view field = TakeField(line);
  uint64_t number = 0;
  std::from_chars(field.data(), field.data() + field.size(), number, base);
  return number;
}

}  // namespace qel::platform
