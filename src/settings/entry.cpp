#include "settings/entry.h"

#include <algorithm>

#include "runtime/text/ascii.h"
#include "settings/value_text.h"

namespace qel::settings {
namespace {

constexpr size_t kWordLength = 3;
constexpr size_t kShortestDirective = 5;  // The word, a colon and something to follow.

constexpr struct {
  std::string_view word;
  bool Directives::*flag;
} kFlagDirectives[] = {
    {"glb:", &Directives::global},
    {"def:", &Directives::is_default},
    {"str:", &Directives::string},
    {"int:", &Directives::integer},
};

std::string_view From(std::string_view text, size_t position) {
  return text.substr(std::min(position, text.size()));
}

std::string_view WithoutOneSpace(std::string_view text) {
  return text.substr(text.starts_with(' ') ? 1 : 0);
}

// Names and values end at a NUL, as the texts of settings do.
std::string Terminated(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

std::string NameOf(std::string_view text) {
  if (text.ends_with(' ')) text.remove_suffix(1);
  return Terminated(text);
}

// `text` starts at the directive's word. False if it is none.
bool ReadDirective(std::string_view text, Directives& directives) {
  const bool threshold = text.starts_with("thr");
  if (threshold || text.starts_with("mod_")) {
    directives.threshold = threshold;
    if (text.substr(kWordLength).starts_with('_')) {
      const std::string_view word = text.substr(kWordLength + 1);
      directives.words.emplace_back(word.substr(0, word.find_first_of(": ")));
    }
    return true;
  }
  for (const auto& [word, flag] : kFlagDirectives) {
    if (text.starts_with(word)) return directives.*flag = true;
  }
  return false;
}

// Takes the directives off `text`, which `following` more bytes of the file follow.
void TakeDirectives(std::string_view& text, size_t following, Line& line) {
  while (text.starts_with(':')) {
    text = WithoutOneSpace(text.substr(1));
    if (text.size() + following < kShortestDirective || !ReadDirective(text, line.directives)) {
      line.malformed = true;
      return;
    }
    text = WithoutOneSpace(From(From(text, text.find(':')), 1));
  }
  line.malformed = line.directives.threshold && text.empty();
}

// A line without a terminator has no entry, and must not run on into the next line's.
void ReadEntry(std::string_view text, Line& line) {
  size_t end = text.find_first_of("=*:");
  if (end == text.npos) return;
  Entry entry;
  entry.name = NameOf(text.substr(0, end));
  if (text[end] == ':') {
    const size_t start = end + 1;
    end = text.find_first_of("=*", start);
    if (end == text.npos) {
      line.malformed = true;
      return;
    }
    entry.origin = NameOf(WithoutOneSpace(text.substr(start, end - start)));
  }
  entry.has_value = text[end] == '=';
  const bool spaced = end > 0 && text.substr(end - 1).starts_with(" = ");
  entry.text = Terminated(text.substr(end + (spaced ? 2 : 1)));
  line.entry = std::move(entry);
}

}  // namespace

std::optional<Line> TakeLine(std::string_view& file) {
  for (;;) {
    // This also passes over a byte order mark.
    while (!file.empty() && (!IsAscii(file.front()) || file.front() <= ' ')) file.remove_prefix(1);
    if (file.empty()) return std::nullopt;
    std::string_view text = file.substr(0, file.find_first_of("\r\n"));
    file.remove_prefix(text.size());
    if (text.starts_with(';')) continue;

    Line line;
    TakeDirectives(text, file.size(), line);
    ReadEntry(text, line);
    return line;
  }
}

std::string LineOf(const Entry& entry) {
  // A pending text is kept as it was given, line ends and all.
  return entry.Title() + (entry.has_value ? " = " + EscapeLineEnds(entry.text) : " * ");
}

std::string RegistryNameOf(const Entry& entry) {
  return entry.Title() + (entry.has_value ? "" : " *");
}

Entry EntryOfRegistryValue(std::string_view name, std::string_view data) {
  Entry entry;
  entry.text = Terminated(data);
  const size_t colon = name.find(':');
  if (colon == name.npos) {
    entry.name = Terminated(name);
    return entry;
  }
  const std::string_view origin = WithoutOneSpace(name.substr(colon + 1));
  const size_t star = origin.find('*');
  entry.name = NameOf(name.substr(0, colon));
  entry.has_value = star == origin.npos;
  entry.origin = entry.has_value ? Terminated(origin) : NameOf(origin.substr(0, star));
  return entry;
}

}  // namespace qel::settings
