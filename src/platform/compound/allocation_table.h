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
class AllocationTable {
 public:
  // `next` is the table as committed. The sector `reserved` is never handed out.
  AllocationTable(size_t sector_size, LinkArray next, SectorId reserved = kFreeSector);

  size_t size() const { return next_.size(); }
  const LinkArray& next() const { return next_; }
  bool IsCommitted(SectorId sector) const;
  // Whether Allocate would hand out a lower sector than this one, or one within GiveUpBeyond.
  bool HasBetterThan(SectorId sector);
  // Whether a stream has given up a sector of the last commit since then.
  bool HasGivenUp();
  // Sectors that cannot be handed out, and those among them that a commit would release.
  size_t taken_count() const { return taken_count_; }
  size_t withheld_count() const { return withheld_count_; }
  // The sector after the last one in use.
  size_t UsedEnd() const;
  // The sector after the last one that the last commit uses.
  size_t CommittedEnd() const;

  // Corrects the entry of a sector that the committed file is found to use.
  void Mend(SectorId sector, SectorId next);

  // Takes the lowest sector there is, but see GiveUpBeyond.
  SectorId Allocate(SectorId next);
  // Frees `sector` and gives its entry to another one.
  SectorId Replace(SectorId sector);
  // The same for a link of a chain.
  void Replace(Chain& chain, size_t index);
  void Resize(Chain& chain, size_t length);
  // Of a stream. What it gives up of the last commit is withheld, but may be given up for good.
  void ResizeStream(Chain& chain, size_t length);
  // While set, a sector from `end` on is handed out only when no sector that a stream has given up
  // is left. Otherwise the lowest of those goes, and the last commit no longer relies on its bytes.
  void GiveUpBeyond(size_t end) { room_end_ = end; }
  // The free sectors that growth by aligned blocks has skipped since the last call.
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
  void Set(SectorId sector, SectorId next);
  void MarkDirty(Run run);
  void Free(SectorId sector);
  std::optional<SectorId> TakeGivenUp();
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
  // The withheld sectors that streams have given up, and a word before which none is.
  std::vector<uint64_t> given_up_;
  size_t first_given_up_word_ = 0;
  size_t room_end_ = SIZE_MAX;
  std::vector<Run> skipped_;
  size_t first_open_word_ = 0;  // The words of `taken_` before this one are full.
  size_t taken_count_ = 0;
  size_t withheld_count_ = 0;
  DirtyPages dirty_pages_;
};

}  // namespace qel::platform::compound
