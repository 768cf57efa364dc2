#include "platform/memory_info.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/kernel_file.h"

namespace qel::platform {
namespace {

struct Mapping {
  uint64_t size() const { return end - start; }

  uint64_t start = 0;
  uint64_t end = 0;
  bool accessible = false;
  bool read_write = false;
  bool anonymous = false;
  bool main_stack = false;
};

// "start-end rwxp offset device inode name"
Mapping ParseMapping(std::string_view line) {
  Mapping mapping;
  mapping.start = TakeNumber(line, 16);
  mapping.end = TakeNumber(line, 16);
  const std::string_view access = line.substr(0, 4);
  line.remove_prefix(access.size());
  mapping.accessible = !access.starts_with("---");
  mapping.read_write = access.starts_with("rw-");
  TakeField(line);
  TakeField(line);
  mapping.anonymous = TakeNumber(line, 10) == 0 && access.ends_with('p');
  mapping.main_stack = TakeField(line) == "[stack]";
  return mapping;
}

// The system does not label a thread's stack; the small guard right below it gives it away.
bool IsStack(const Mapping& mapping, const Mapping& below) {
  constexpr uint64_t kLargestGuard = 64 * 1024;
  const bool guarded = below.end == mapping.start && below.anonymous && !below.accessible &&
                       below.size() <= kLargestGuard;
  return mapping.main_stack || (guarded && mapping.anonymous && mapping.read_write);
}

void Count(RegionTally& tally, uint64_t size) {
  tally.bytes += size;
  ++tally.count;
}

void CountGap(AddressSpace& space, uint64_t start, uint64_t end) {
  if (end <= start) return;
  uint64_t size = end - start;
  Count(space.free, size);
  for (uint64_t& largest : space.largest_free) {
    if (size > largest) std::swap(size, largest);
  }
}

void CountMapping(AddressSpace& space, const Mapping& mapping) {
  if (!mapping.accessible) return Count(space.reserved, mapping.size());
  Count(space.committed, mapping.size());
  if (mapping.read_write) Count(space.read_write, mapping.size());
  if (mapping.anonymous) Count(space.committed_private, mapping.size());
}

}  // namespace

AddressSpace SurveyAddressSpace() {
  AddressSpace space;
  Mapping below;
  ForEachLine("/proc/self/maps", [&](std::string_view line) {
    const Mapping mapping = ParseMapping(line);
    if (mapping.end > kAddressSpaceSize) return;
    CountGap(space, below.end, mapping.start);
    CountMapping(space, mapping);
    space.stacks += IsStack(mapping, below);
    below = mapping;
  });
  if (below.end != 0) CountGap(space, below.end, kAddressSpaceSize);
  return space;
}

size_t ResidentSize(bool peak) {
  size_t kibibytes = 0;
  ForEachLine("/proc/self/status", [&](std::string_view line) {
    if (TakeField(line) == (peak ? "VmHWM:" : "VmRSS:")) kibibytes = TakeNumber(line, 10);
  });
  return kibibytes * 1024;
}

HeapUsage SurveyHeap() {
  const struct mallinfo2 heap = mallinfo2();
  // Free neighbours are merged, so a block in use stands before each free one.
  return {.used_bytes = heap.uordblks + heap.hblkhd,
          .free_bytes = heap.fordblks,
          .used_blocks = heap.ordblks + heap.hblks};
}

}  // namespace qel::platform
