// How much memory the process uses. Nothing here allocates, so it works when none is left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel::platform {

// Applications get addresses below this one.
inline constexpr uint64_t kAddressSpaceSize = uint64_t{1} << 47;

struct RegionTally {
  uint64_t bytes = 0;
  uint32_t count = 0;
};

struct AddressSpace {
  RegionTally free;
  RegionTally reserved;                    // Mapped without any access.
  RegionTally committed;                   // Every other mapping.
  RegionTally read_write;                  // The committed ones that hold writable data.
  RegionTally committed_private;           // The committed ones that no file or process shares.
  std::array<uint64_t, 3> largest_free{};  // In falling order.
  uint32_t stacks = 0;
};

// Covers as much as could be read: all zero without /proc.
AddressSpace SurveyAddressSpace();

// The resident bytes now, or at their highest; 0 when they cannot be read.
size_t ResidentSize(bool peak);

struct HeapUsage {
  uint64_t used_bytes;
  uint64_t free_bytes;
  uint64_t used_blocks;  // A lower bound: the C library counts only its free blocks.
};

HeapUsage SurveyHeap();

}  // namespace qel::platform
