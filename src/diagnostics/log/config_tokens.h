#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::diagnostics {

struct ConfigToken {
  std::string text;  // Never empty; in lower case unless it was quoted.
  bool quoted = false;
};

// Takes the next token off the front of a configuration's text, passing over comments. An equals
// sign is a token by itself. Nothing at the end.
std::optional<ConfigToken> ReadConfigToken(std::string_view& rest);

}  // namespace qel::diagnostics
