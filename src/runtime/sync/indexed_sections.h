// The process-wide locks that modules share by number. They are there before any code runs, and are
// never destroyed.
#pragma once

#include <qeldiag/runtime/critical_section.h>

#include <array>

#include "platform/immortal.h"

namespace qel {

inline constexpr int kIndexedSectionCount = 13;

inline constexpr int kSettingsCollectionsSection = 4;
inline constexpr int kSettingsValuesSection = 5;  // Values, the value store and sessions.
inline constexpr int kFileHandlesSection = 10;
inline constexpr int kSettingsTreeSection = 11;

// A cache line each, so that unrelated modules do not slow each other.
struct alignas(64) IndexedSection {
  // The registry starts out with these in it.
  CritSect lock{CritSect::kNotCollected};
};

inline constinit Immortal<std::array<IndexedSection, kIndexedSectionCount>> g_indexed_sections;

// The index is not checked.
//   const ENTER_CRITICAL_SECTION guard(GetIndexedCritSect(kFileHandlesSection));
inline CritSect* GetIndexedCritSect(int index) { return &(*g_indexed_sections)[index].lock; }

}  // namespace qel
