// The syntax of one line of a message file.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The views point into the line.
struct MessageLine {
  enum class Kind { kComment, kSectionHeader, kMessage };

  Kind kind;
  std::string_view symbol = {};
  std::string text = {};
  std::string_view junk = {};  // What follows the text and should not.
};

// `line` ends with its LF, if it has one; the CRs before that are gone.
MessageLine ParseMessageLine(std::string_view line);

}  // namespace qel
