#pragma once

#include <vector>

#include "platform/compound/allocation_table.h"
#include "platform/compound/directory.h"
#include "platform/compound/sector_file.h"

namespace qel::platform::compound {

// Everything about a file but the bytes of its streams. It is held in memory while the file is
// open, and reaches the file through a commit.
struct Layout {
  // Of a file without elements.
  static Layout Empty(const SectorFile& file);
  // Follows every chain, so that nothing later has to doubt one. Time and memory are bounded by
  // the size of the file, which is not written to.
  static Layout Load(const SectorFile& file);

  AllocationTable fat;
  AllocationTable mini_fat;
  Directory directory;
  // Where the pages of these tables lie, and those of the list of FAT sectors.
  Chain fat_sectors = {};
  Chain mini_fat_sectors = {};
  Chain directory_sectors = {};
  Chain difat_sectors = {};
  // For each entry, where its stream lies: in mini sectors if it is short, except the root's.
  std::vector<Chain> streams = {};
};

// Keeps the FAT's reserve up to date with the pages of the tables, counting twice those that have
// no place in the file yet (see AllocationTable::Reserve).
inline void ReserveForTables(Layout& layout) {
  const auto needed = [](size_t pages, const Chain& places) {
    return 2 * pages - std::min(pages, places.size());
  };
  layout.fat.ReserveFor(needed(layout.directory.page_count(), layout.directory_sectors) +
                            needed(layout.mini_fat.page_count(), layout.mini_fat_sectors),
                        layout.fat_sectors.size());
}

inline bool IsMini(uint64_t stream_size) { return stream_size < kMiniStreamCutoff; }

// The last place in a DIFAT sector links to the next one.
inline size_t FatSectorsPerDifatSector(const SectorFile& file) {
  return file.sector_size() / sizeof(SectorId) - 1;
}

// How many DIFAT sectors it takes to list so many FAT sectors.
inline size_t DifatSectorsFor(const SectorFile& file, size_t fat_sector_count) {
  return DivideRoundingUp(fat_sector_count - std::min(fat_sector_count, kFatSectorsInHeader),
                          FatSectorsPerDifatSector(file));
}

}  // namespace qel::platform::compound
