// The grammar of "zip:" and "gzip:" names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::zip {

// The parts of a name; they point into it.
struct MemberName {
  enum class Kind {
    kGzipFile,
    kArchiveMember,
    kBeyondItsEnd,  // The stated length of the archive's name is more than the name holds.
  };

  Kind kind;
  std::string_view file = {};  // The gzip file or the archive.
  std::string_view member = {};
  uint64_t record_offset = 0;  // Of the member's central record; 0 means "look for the name".
};

// Nothing when the name is an ordinary path.
std::optional<MemberName> ParseMemberName(std::string_view name);

// A name that leads to the member without a search, whatever the other two names hold.
std::string FormatMemberName(std::string_view archive, uint64_t record_offset,
                             std::string_view member);

}  // namespace qel::zip
