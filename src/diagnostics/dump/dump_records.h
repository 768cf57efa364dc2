// The framing that binary object dumps and graphic dumps share.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/byte_order.h"

namespace qel::diagnostics {

inline constexpr std::string_view kDumpSignature("DUMP1.0\0", 8);
inline constexpr uint64_t kLargestDump = UINT32_MAX;

// A record is the file offset of its end, its tag and its payload.
inline void AppendDumpRecord(std::string& file, uint32_t tag, std::string_view payload) {
  const uint64_t end = file.size() + 2 * sizeof(uint32_t) + payload.size();
  if (end > kLargestDump) throw std::length_error("dump too large");
  platform::AppendLittle<uint32_t>(file, end);
  platform::AppendLittle<uint32_t>(file, tag);
  file += payload;
}

}  // namespace qel::diagnostics
