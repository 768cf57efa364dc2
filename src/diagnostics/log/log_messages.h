// What logging processes and their monitor say to each other (docs/log_channel.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/ipc/shared_area.h"
#include "diagnostics/log/raw_line.h"

namespace qel::diagnostics {

inline constexpr uint32_t kLogSlotCount = 20;
inline constexpr uint32_t kNoSlot = 0xFFFFFFFF;

enum LogCommand : uint32_t {
  kAttach = 1,
  kStamp = 2,
  kWrite = 3,
  kTakeOver = 4,
  kClientGone = 5,
  kLineRecord = 6,
  kModuleInfo = 9,
  kModuleIds = 10,
  kMonitorAttach = 11,
  kMonitorDetach = 12,
  kHello = 13,
  kGoodbye = 14,
};

enum Role : uint32_t { kWritesOwnFile = 1, kIsClient = 2, kHasMonitor = 8 };

// The records below travel as they lie in memory, and so does a LineStamp.

struct SlotPayload {
  uint32_t path_hash;
  uint32_t roles;
  uint32_t server_slot;
};

struct TakeOver {
  uint32_t count;
  uint32_t slots[kLogSlotCount];  // The first is the new server's.
  LineStamp next;
};

static_assert(sizeof(LineStamp) == 8 && sizeof(SlotPayload) == 12 && sizeof(TakeOver) == 92);

// The common area holds the monitor's slot.
inline constexpr ipc::Layout kLogChannelLayout = {.name = "LogMapFile",
                                                  .slot_count = kLogSlotCount,
                                                  .common_area = "\xFF\xFF\xFF\xFF",
                                                  .payload_size = sizeof(SlotPayload),
                                                  .total_size = 12288};

template <class T>
requires std::has_unique_object_representations_v<T> std::string_view WireBytes(const T& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

// Only a hint: many paths have the same.
uint32_t HashLogPath(std::string_view path);

// The item lists that bring a line to the monitor: one, unless the line is too large for a message.
// Then each has the next piece of the text, the message and the dump.
std::vector<std::vector<std::string>> LineRecords(const CRawLogLine& line, std::string_view text,
                                                  size_t capacity);

}  // namespace qel::diagnostics
