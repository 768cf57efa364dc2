#include "files/message_line.h"

#include <algorithm>

#include "runtime/text/utf_rules.h"

namespace qel {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kBlanks = " \t\0"sv;
constexpr std::string_view kSeparators = " \t=";

void SkipAny(std::string_view& rest, std::string_view characters) {
  rest.remove_prefix(std::min(rest.find_first_not_of(characters), rest.size()));
}

std::string_view TakeUntil(std::string_view& rest, std::string_view characters) {
  const std::string_view taken = rest.substr(0, rest.find_first_of(characters));
  rest.remove_prefix(taken.size());
  return taken;
}

bool IsCommentOrNothing(std::string_view rest) {
  return rest.empty() || "\n#;"sv.find(rest.front()) != rest.npos || rest.starts_with("//");
}

// Without a closing quote, the text ends with the line.
std::string TakeQuoted(std::string_view& rest) {
  const auto take = [&rest] {
    const char c = rest.front();
    rest.remove_prefix(1);
    return c;
  };
  const char quote = take();
  std::string text;
  while (!rest.empty()) {
    char c = take();
    if (c == quote) {
      if (!rest.starts_with(quote)) break;
      take();
    } else if (c == '\\' && rest.starts_with('n')) {
      take();
      c = '\n';
    } else if (c == '\\' && (rest.starts_with(quote) || rest.starts_with('\\'))) {
      c = take();
    }
    text += c;
  }
  return text;
}

}  // namespace

MessageLine ParseMessageLine(std::string_view line) {
  using enum MessageLine::Kind;
  if (line.starts_with(utf::kUtf8Mark)) line.remove_prefix(utf::kUtf8Mark.size());
  SkipAny(line, kBlanks);
  if (IsCommentOrNothing(line)) return {kComment};
  if (line.starts_with('[')) return {kSectionHeader};

  MessageLine message{kMessage, TakeUntil(line, kSeparators)};
  SkipAny(line, kSeparators);
  const bool quoted = line.starts_with('"') || line.starts_with('\'');
  message.text = quoted ? TakeQuoted(line) : std::string(TakeUntil(line, "\0"sv));
  SkipAny(line, kBlanks);
  if (!IsCommentOrNothing(line)) message.junk = line;
  return message;
}

}  // namespace qel
