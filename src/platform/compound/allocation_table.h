#pragma once

#include <span>
#include <vector>

#include "platform/compound/format.h"

namespace qel::platform::compound {

// The FAT or the mini FAT: for each sector, the next one of its chain.
//
// It also remembers which sectors the last commit uses. One of those that is freed is withheld
// until the next commit, because until then the file still shows its old owner.
class AllocationTable {
 public:
  // `next` is the table as committed. The sector `reserved` is never handed out.
  AllocationTable(size_t sector_size, std::vector<SectorId> next, SectorId reserved = kFreeSector);

  size_t size() const { return next_.size(); }
  SectorId next(SectorId sector) const { return next_[sector]; }
  bool IsCommitted(SectorId sector) const { return committed_[sector]; }
  // Sectors that cannot be handed out, and those among them that a commit would release.
  size_t taken_count() const { return taken_count_; }
  size_t withheld_count() const { return withheld_count_; }
  // The sector after the last one in use.
  size_t UsedEnd() const;

  // Corrects the entry of a sector that the committed file is found to use.
  void Mend(SectorId sector, SectorId next);

  // Takes the lowest sector there is.
  SectorId Allocate(SectorId next);
  // Frees `sector` and gives its entry to another one.
  SectorId Replace(SectorId sector);
  // The same for a link of a chain.
  void Replace(Chain& chain, size_t index);
  void Resize(Chain& chain, size_t length);

  size_t page_count() const { return DivideRoundingUp(size(), page_size_); }
  const DirtyPages& dirty_pages() const { return dirty_pages_; }
  void CopyPage(size_t page, std::span<SectorId> target) const;
  // The file now holds the table as it stands.
  void MarkCommitted();

 private:
  void Set(SectorId sector, SectorId next);
  void Free(SectorId sector);
  SectorId FindUntaken();
  void SetTaken(size_t sector, bool taken);

  size_t page_size_;  // In entries.
  SectorId reserved_;
  std::vector<SectorId> next_;
  std::vector<bool> committed_;
  std::vector<uint64_t> taken_;  // A bit for each sector: in use now, or committed.
  size_t first_open_word_ = 0;   // The words of `taken_` before this one are full.
  size_t taken_count_ = 0;
  size_t withheld_count_ = 0;
  DirtyPages dirty_pages_;
  size_t last_dirtied_page_ = SIZE_MAX;  // Spares a long run of sectors the search in the set.
};

}  // namespace qel::platform::compound
