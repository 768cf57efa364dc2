#include "platform/compound/allocation_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace qel::platform::compound {
namespace {

constexpr size_t kWordBits = 64;
static_assert(kWordBits == LinkArray::kGroupSize);
constexpr uint64_t kFullWord = ~uint64_t{0};

// The system's cache is much faster with pieces that start at a multiple of their size, and the
// header pushes every sector off such a place. So a long stream grows by aligned blocks.
constexpr size_t kBlockBytes = 64 * 1024;
constexpr size_t kBlocksOfLongStream = 16;

uint64_t BitOf(size_t sector) { return uint64_t{1} << (sector % kWordBits); }

}  // namespace

AllocationTable::AllocationTable(size_t sector_size, LinkArray next, SectorId reserved)
    : page_size_(sector_size / sizeof(SectorId)),
      block_size_(kBlockBytes / sector_size),
      reserved_(reserved),
      next_(std::move(next)) {
  Grow(size());
  MarkCommitted(0, size());
}

bool AllocationTable::IsCommitted(SectorId sector) const {
  return (committed_[sector / kWordBits] & BitOf(sector)) != 0;
}

bool AllocationTable::IsTaken(SectorId sector) const {
  return (taken_[sector / kWordBits] & BitOf(sector)) != 0;
}

bool AllocationTable::HasBetterThan(SectorId sector) {
  while (first_open_word_ < taken_.size() && taken_[first_open_word_] == kFullWord)
    ++first_open_word_;
  if (first_open_word_ < taken_.size() &&
      first_open_word_ * kWordBits + std::countr_one(taken_[first_open_word_]) < sector)
    return true;
  return sector >= room_end_;
}

size_t AllocationTable::UsedEnd() const {
  size_t end = size();
  while (end > 0 && next_[end - 1] == kFreeSector) --end;
  return end;
}

size_t AllocationTable::CommittedEnd() const {
  size_t word = committed_.size();
  while (word > 0 && committed_[word - 1] == 0) --word;
  return word == 0 ? 0 : word * kWordBits - std::countl_zero(committed_[word - 1]);
}

// A page that no commit has stored yet needs a sector from the reserve twice: at the commit that
// stores it first, and at the next, which moves it if it is dirty again. Only the second frees one.
size_t AllocationTable::Reserve() const {
  if (!keeps_reserve_) return 0;
  const auto difat_pages = [&](size_t fat_pages) {
    return DivideRoundingUp(fat_pages - std::min(fat_pages, kFatSectorsInHeader), page_size_ - 1);
  };
  const size_t fat_pages = page_count();
  const size_t stored = std::min(fat_pages, stored_fat_pages_);
  return other_table_pages_ + 2 * fat_pages - stored + 2 * difat_pages(fat_pages) -
         difat_pages(stored);
}

// After a commit that failed, sectors beyond the end of the table may still be withheld: then
// none is counted.
size_t AllocationTable::Untaken() const {
  return size() > taken_count_ ? size() - taken_count_ : 0;
}

// The reserve grows with the tables, after what a stream has gained and by whole blocks, so that a
// long stream is seldom broken.
void AllocationTable::GrowReserve() {
  if (serves_tables_ || Untaken() >= Reserve()) return;
  const SectorId first = size();
  const size_t count = std::max(Reserve() - Untaken(), block_size_);
  Grow(first + count);
  MarkDirty({first, count});
  skipped_.push_back({first, count});
}

void AllocationTable::Mend(SectorId sector, SectorId next) {
  if (next_[sector] == next) return;
  Set(sector, next);
  committed_[sector / kWordBits] |= BitOf(sector);
  Take({sector});
}

SectorId AllocationTable::Allocate(SectorId next) {
  for (;;) {
    const bool may_take_free = serves_tables_ || Untaken() > Reserve();
    if (!may_take_free) Grow(size() + 1);
    const SectorId sector = may_take_free ? FindUntaken() : size() - 1;
    Require(sector < room_end_, STG_E_MEDIUMFULL);
    Take({sector});
    Set(sector, sector == reserved_ ? kEndOfChain : next);
    if (sector != reserved_) return sector;
  }
}

// The free sectors at the end of the table become part of the gap. Those that the last commit uses
// are only counted, not filled.
SectorId AllocationTable::AllocateAfterGap(size_t count, SectorId next) {
  const SectorId first = UsedEnd();
  SectorId sector = first + count;
  while (sector < size() && (IsTaken(sector) || sector == reserved_)) ++sector;
  if (sector >= size()) Grow(sector + 1);
  for (SectorId free = first; free < sector; ++free) {
    if (IsTaken(free)) continue;
    if (!skipped_.empty() && skipped_.back().first + skipped_.back().count == free) {
      ++skipped_.back().count;
    } else {
      skipped_.push_back({free});
    }
  }
  MarkDirty({first, sector + 1 - first});
  Take({sector});
  Set(sector, next);
  return sector;
}

SectorId AllocationTable::Replace(SectorId sector) {
  const SectorId replacement = Allocate(next_[sector]);
  Free(sector);
  return replacement;
}

void AllocationTable::Replace(Chain& chain, size_t index) {
  const SectorId replacement = Replace(chain[index]);
  chain.Replace(index, replacement);
  if (index > 0) Set(chain[index - 1], replacement);
}

void AllocationTable::Resize(Chain& chain, size_t length) {
  if (chain.size() < length) {
    while (chain.size() < length) {
      std::optional<Run> run = AllocateAlignedBlock(chain.size(), length);
      if (!run) run = {Allocate(kEndOfChain)};
      if (!chain.empty()) Set(chain.back(), run->first);
      chain.Append(*run);
    }
    return GrowReserve();
  }
  if (chain.size() == length) return;
  for (size_t index = length; index < chain.size(); ++index) Free(chain[index]);
  chain.Truncate(length);
  if (!chain.empty()) Set(chain.back(), kEndOfChain);
}

void AllocationTable::DropUnusedPages(size_t stored_pages) {
  next_.Resize(std::max(UsedEnd(), std::min(size(), stored_pages * page_size_)));
  dirty_pages_.DropFrom(std::max(page_count(), stored_pages));
}

void AllocationTable::MarkCommitted() {
  for (const size_t page : dirty_pages_.list())
    MarkCommitted(page * page_size_, std::min((page + 1) * page_size_, size()));
  withheld_count_ = 0;
  dirty_pages_.Clear();
  next_.Resize(UsedEnd());
}

void AllocationTable::Set(SectorId sector, SectorId next) {
  next_.Set(sector, next);
  MarkDirty({sector});
}

void AllocationTable::MarkDirty(Run run) {
  for (size_t page = run.first / page_size_; page * page_size_ < run.first + run.count; ++page)
    dirty_pages_.Add(page);
}

void AllocationTable::Free(SectorId sector) {
  Set(sector, kFreeSector);
  if (IsCommitted(sector)) {
    ++withheld_count_;
  } else {
    SetTakenWord(sector / kWordBits, taken_[sector / kWordBits] & ~BitOf(sector));
  }
}

// The table grows by one when every sector is taken.
SectorId AllocationTable::FindUntaken() {
  while (first_open_word_ < taken_.size() && taken_[first_open_word_] == kFullWord)
    ++first_open_word_;
  size_t sector = first_open_word_ * kWordBits;
  if (first_open_word_ < taken_.size()) sector += std::countr_one(taken_[first_open_word_]);
  if (sector >= size()) Grow(sector + 1);
  return sector;
}

// Only where the file has to grow anyway. The sectors that it skips stay free for others.
std::optional<Run> AllocationTable::AllocateAlignedBlock(size_t length, size_t wanted_length) {
  if (serves_tables_ || wanted_length - length < block_size_ ||
      length < kBlocksOfLongStream * block_size_ || length % block_size_ != 0 ||
      Untaken() >= Reserve() + block_size_)
    return std::nullopt;
  const SectorId old_size = size();
  const SectorId first = DivideRoundingUp(size() + 1, block_size_) * block_size_ - 1;
  const size_t end = first + block_size_;
  if (old_size <= reserved_ && reserved_ < end) return std::nullopt;

  Grow(end);
  if (first > old_size) skipped_.push_back({old_size, first - old_size});
  MarkDirty({old_size, end - old_size});
  next_.SetStraight(first, end - 1);
  next_.Set(end - 1, kEndOfChain);
  const Run block = {first, block_size_};
  Take(block);
  return block;
}

void AllocationTable::Grow(size_t size) {
  next_.Resize(size);
  taken_.resize(std::max(taken_.size(), DivideRoundingUp(size, kWordBits)));
  committed_.resize(taken_.size());
}

void AllocationTable::Take(Run run) {
  while (run.count > 0) {
    const size_t word = run.first / kWordBits;
    const size_t skipped = run.first % kWordBits;
    const size_t count = std::min(run.count, kWordBits - skipped);
    SetTakenWord(word, taken_[word] | (kFullWord >> (kWordBits - count) << skipped));
    run.first += count;
    run.count -= count;
  }
}

void AllocationTable::SetTakenWord(size_t word, uint64_t bits) {
  taken_count_ += std::popcount(bits) - std::popcount(taken_[word]);
  taken_[word] = bits;
  if (bits != kFullWord) first_open_word_ = std::min(first_open_word_, word);
}

// `first` is the start of a page, and so of a word.
void AllocationTable::MarkCommitted(size_t first, size_t end) {
  for (size_t word = first / kWordBits; word * kWordBits < end; ++word) {
    committed_[word] = next_.UsedBits(word);
    SetTakenWord(word, committed_[word]);
  }
}

}  // namespace qel::platform::compound
