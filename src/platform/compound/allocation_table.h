#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/compound/chain.h"
#include "platform/compound/dirty_pages.h"
#include "platform/compound/format.h"
#include "platform/compound/link_array.h"

namespace qel::platform::compound {

// The FAT or the mini FAT: for each sector, the next one of its chain.
//
// It also remembers which sectors the last commit uses. One of those that is freed is withheld
// until the next commit, because until then the file still shows its old owner.
//
// The FAT keeps a reserve for the tables of the next commit: free sectors inside the file that
// streams leave alone, so that a commit never needs room that the disk may not have, nor the
// sectors that the last commit uses.
class AllocationTable {
 public:
  // `next` is the table as committed. The sector `reserved` is never handed out.
  AllocationTable(size_t sector_size, LinkArray next, SectorId reserved = kFreeSector);

  size_t size() const { return next_.size(); }
  const LinkArray& next() const { return next_; }
  bool IsCommitted(SectorId sector) const;
  // Whether Allocate would hand out a lower sector than this one, or this one is beyond LimitTo.
  bool HasBetterThan(SectorId sector);
  // Sectors that cannot be handed out, and those among them that a commit would release.
  size_t taken_count() const { return taken_count_; }
  size_t withheld_count() const { return withheld_count_; }
  // The sector after the last one in use.
  size_t UsedEnd() const;
  // The sector after the last one that the last commit uses.
  size_t CommittedEnd() const;
  // The free sectors before the last one in use, the withheld ones included: those that the file
  // will hold for the next commit.
  size_t FreeWithin() const { return UsedEnd() - (taken_count_ - withheld_count_); }
  // As many sectors as the tables have pages, which a commit with all of them dirty needs, and as
  // many again for the pages that no commit has stored yet; 0 until ReserveFor.
  size_t Reserve() const;

  // Corrects the entry of a sector that the committed file is found to use.
  void Mend(SectorId sector, SectorId next);

  // The directory and the mini FAT need so many sectors of the reserve; the FAT counts its own
  // pages, of which the file holds `stored_pages`.
  void ReserveFor(size_t other_table_pages, size_t stored_pages) {
    other_table_pages_ = other_table_pages;
    stored_fat_pages_ = stored_pages;
    keeps_reserve_ = true;
  }
  // While set, Allocate serves the tables of a commit, which may take the reserve.
  void ServeTables(bool tables) { serves_tables_ = tables; }
  // While set, no sector from `end` on is handed out: asking for one fails as a full disk does.
  void LimitTo(size_t end) { room_end_ = end; }

  // Takes the lowest sector there is, unless it is needed for the reserve: then one at the end.
  SectorId Allocate(SectorId next);
  // Leaves `count` free sectors after the last one in use and hands out the one after them, so
  // that the file keeps them. Those that no commit uses are among TakeSkipped, to be filled.
  SectorId AllocateAfterGap(size_t count, SectorId next);
  void Release(SectorId sector) { Free(sector); }
  // Frees `sector` and gives its entry to another one.
  SectorId Replace(SectorId sector);
  // The same for a link of a chain.
  void Replace(Chain& chain, size_t index);
  void Resize(Chain& chain, size_t length);
  // The free sectors that growth by aligned blocks has skipped, and those added to the reserve,
  // since the last call.
  std::vector<Run> TakeSkipped() { return std::exchange(skipped_, {}); }

  size_t page_count() const { return DivideRoundingUp(size(), page_size_); }
  const DirtyPages& dirty_pages() const { return dirty_pages_; }
  void CopyPage(size_t page, std::span<SectorId> target) const {
    next_.CopyTo(page * page_size_, target);
  }
  // Forgets the pages that were added only for sectors that are free again, such as those of a
  // failed write. The first `stored_pages` have a place in the file, and so stay.
  void DropUnusedPages(size_t stored_pages);
  // The file now holds the table as it stands.
  void MarkCommitted();

 private:
  bool IsTaken(SectorId sector) const;
  size_t Untaken() const;
  void GrowReserve();
  void Set(SectorId sector, SectorId next);
  void MarkDirty(Run run);
  void Free(SectorId sector);
  SectorId FindUntaken();
  std::optional<Run> AllocateAlignedBlock(size_t length, size_t wanted_length);
  void Grow(size_t size);
  void Take(Run run);
  void SetTakenWord(size_t word, uint64_t bits);
  void MarkCommitted(size_t first, size_t end);

  size_t page_size_;   // In entries.
  size_t block_size_;  // In sectors.
  SectorId reserved_;
  LinkArray next_;
  // A bit for each sector. One that is in use now or committed is taken.
  std::vector<uint64_t> committed_;
  std::vector<uint64_t> taken_;
  bool keeps_reserve_ = false;
  bool serves_tables_ = false;
  size_t other_table_pages_ = 0;
  size_t stored_fat_pages_ = 0;
  size_t room_end_ = SIZE_MAX;
  std::vector<Run> skipped_;
  size_t first_open_word_ = 0;  // The words of `taken_` before this one are full.
  size_t taken_count_ = 0;
  size_t withheld_count_ = 0;
  DirtyPages dirty_pages_;
};

}  // namespace qel::platform::compound
