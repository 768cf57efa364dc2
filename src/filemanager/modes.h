// Reading the words of open modes, options and types.
#pragma once

#include <qeldiag/filemanager/manager.h>

#include <cstdint>

namespace qel::fm {

inline constexpr uint32_t kCreating = FM_CREATE | FM_CREATEPATH;
inline constexpr uint32_t kWriting = FM_WRITE | FM_RDWR;
inline constexpr uint32_t kReading = FM_READ | kWriting;
// Whoever opens with one of these expects company, and so heeds the stream's lock.
inline constexpr uint32_t kSharing = FM_SHARE_DENY_NONE | FM_SHARE_DENY_READ | FM_SHARE_DENY_WRITE;

inline constexpr uint32_t kBackendBits = 0x0F;

constexpr bool HasAny(uint32_t word, uint32_t flags) { return (word & flags) != 0; }
constexpr bool IsChecked(uint32_t options) { return HasAny(options, FMO_CHECKED); }

// Origins of a seek.
inline constexpr uint32_t kFromStart = 0;
inline constexpr uint32_t kFromCurrent = 1;
inline constexpr uint32_t kFromEnd = 2;

}  // namespace qel::fm
