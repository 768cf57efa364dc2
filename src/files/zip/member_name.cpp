/*
 * Splits "zip:" and "gzip:" names into views of the text and builds the "zip:" form. The stated
 * length of the archive's name tells where it ends, so a nested name with separators of its own
 * comes back whole.
 */
#include "files/zip/member_name.h"

#include <charconv>
#include <limits>

namespace qel::zip {
namespace {

constexpr std::string_view kSeparator = "/:/";

// Leaves the text as it was when the prefix is missing, so the caller can try another.
bool Skip(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// No digits read as 0. Too many must not wrap round to a number that means something.
uint64_t TakeNumber(std::string_view& text) {
  uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  text.remove_prefix(end - text.data());
  return error == std::errc::result_out_of_range ? std::numeric_limits<uint64_t>::max() : number;
}

}  // namespace

std::optional<MemberName> ParseMemberName(std::string_view name) {
  using enum MemberName::Kind;
  const bool gzip = Skip(name, "gzip:");
  if (!gzip && !Skip(name, "zip:")) return std::nullopt;
  const uint64_t offset = TakeNumber(name);
  uint64_t length = Skip(name, "#") ? TakeNumber(name) : 0;
  if (!Skip(name, ":")) return std::nullopt;

  if (length == 0) {
    // Without a length, all the rest is the gzip file's path; with one, a "gzip:" name is split
    // like a "zip:" name.
    if (gzip) return MemberName{kGzipFile, name};
    length = name.find(kSeparator);
    if (length == name.npos) return std::nullopt;
  }
  // The first test keeps the subtraction from wrapping. A number too big to read became the
  // maximum and ends here as well.
  if (length > name.size() || name.size() - length < kSeparator.size()) {
    return MemberName{kBeyondItsEnd};
  }
  return MemberName{kArchiveMember, name.substr(0, length), name.substr(length + kSeparator.size()),
                    offset};
}

std::string FormatMemberName(std::string_view archive, uint64_t record_offset,
                             std::string_view member) {
  std::string name = "zip:" + std::to_string(record_offset) + "#" + std::to_string(archive.size());
  name.append(":").append(archive).append(kSeparator).append(member);
  return name;
}

}  // namespace qel::zip
