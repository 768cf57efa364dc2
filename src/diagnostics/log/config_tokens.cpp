/*
 * Cuts configuration text into tokens; each call shortens the caller's view by what it consumed,
 * so repeated calls on the same view walk through the text.
 */
#include "diagnostics/log/config_tokens.h"

#include <algorithm>

#include "runtime/text/ascii.h"

namespace qel::diagnostics {
namespace {

std::string_view TakeUntil(std::string_view& rest, std::string_view stops) {
  const std::string_view taken = rest.substr(0, rest.find_first_of(stops));
  rest.remove_prefix(taken.size());
  return taken;
}

bool Skip(std::string_view& rest, char expected) {
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ConfigToken> ReadConfigToken(std::string_view& rest) {
  for (;;) {
    while (!rest.empty() && IsWhiteSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    if (Skip(rest, '=')) return ConfigToken{"="};
    // Before quotes are looked at: one in a comment must not swallow the lines that follow.
    if (rest.starts_with("//")) {
      TakeUntil(rest, "\r\n");
      continue;
    }
    // A quote may follow plain characters directly: ab"C D" gives the single token abC D, case
    // kept. An unclosed quote runs to the end of the text and is lowered like unquoted text.
    ConfigToken token = {std::string(TakeUntil(rest, " \t\r\n=\""))};
    if (Skip(rest, '"')) {
      token.text += TakeUntil(rest, "\"");
      token.quoted = Skip(rest, '"');
    }
    if (!token.quoted) token.text = AsciiLowered(token.text);
    // Empty quotes give no token, and reading goes on behind them.
    if (!token.text.empty()) return token;
  }
}

}  // namespace qel::diagnostics
