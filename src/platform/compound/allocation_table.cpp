#include "platform/compound/allocation_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace qel::platform::compound {
namespace {

constexpr size_t kWordBits = 64;
constexpr uint64_t kFullWord = ~uint64_t{0};

}  // namespace

AllocationTable::AllocationTable(size_t sector_size, std::vector<SectorId> next, SectorId reserved)
    : page_size_(sector_size / sizeof(SectorId)),
      reserved_(reserved),
      next_(std::move(next)),
      committed_(size()),
      taken_(DivideRoundingUp(size(), kWordBits)) {
  for (size_t sector = 0; sector < size(); ++sector) {
    if (next_[sector] == kFreeSector) continue;
    committed_[sector] = true;
    SetTaken(sector, true);
  }
}

size_t AllocationTable::UsedEnd() const {
  size_t end = size();
  while (end > 0 && next_[end - 1] == kFreeSector) --end;
  return end;
}

void AllocationTable::Mend(SectorId sector, SectorId next) {
  if (next_[sector] == next) return;
  Set(sector, next);
  committed_[sector] = true;
  SetTaken(sector, true);
}

SectorId AllocationTable::Allocate(SectorId next) {
  for (;;) {
    const SectorId sector = FindUntaken();
    SetTaken(sector, true);
    Set(sector, sector == reserved_ ? kEndOfChain : next);
    if (sector != reserved_) return sector;
  }
}

SectorId AllocationTable::Replace(SectorId sector) {
  const SectorId replacement = Allocate(next_[sector]);
  Free(sector);
  return replacement;
}

void AllocationTable::Replace(Chain& chain, size_t index) {
  chain[index] = Replace(chain[index]);
  if (index > 0) Set(chain[index - 1], chain[index]);
}

void AllocationTable::Resize(Chain& chain, size_t length) {
  while (chain.size() < length) {
    const SectorId sector = Allocate(kEndOfChain);
    if (!chain.empty()) Set(chain.back(), sector);
    chain.push_back(sector);
  }
  if (chain.size() == length) return;
  for (const SectorId sector : std::span(chain).subspan(length)) Free(sector);
  chain.resize(length);
  if (!chain.empty()) Set(chain.back(), kEndOfChain);
}

void AllocationTable::CopyPage(size_t page, std::span<SectorId> target) const {
  const auto rest = std::span(next_).subspan(std::min(page * page_size_, size()));
  const auto end = std::copy_n(rest.begin(), std::min(page_size_, rest.size()), target.begin());
  std::fill(end, target.end(), kFreeSector);
}

void AllocationTable::MarkCommitted() {
  for (const size_t page : dirty_pages_) {
    const size_t end = std::min((page + 1) * page_size_, size());
    for (size_t sector = page * page_size_; sector < end; ++sector) {
      const bool used = next_[sector] != kFreeSector;
      if (committed_[sector] && !used) SetTaken(sector, false);
      committed_[sector] = used;
    }
  }
  withheld_count_ = 0;
  dirty_pages_.clear();
  last_dirtied_page_ = SIZE_MAX;
  next_.resize(UsedEnd());
  committed_.resize(size());
}

void AllocationTable::Set(SectorId sector, SectorId next) {
  next_[sector] = next;
  const size_t page = sector / page_size_;
  if (page != std::exchange(last_dirtied_page_, page)) dirty_pages_.insert(page);
}

void AllocationTable::Free(SectorId sector) {
  Set(sector, kFreeSector);
  if (committed_[sector]) {
    ++withheld_count_;
  } else {
    SetTaken(sector, false);
  }
}

// The table grows by one when every sector is taken.
SectorId AllocationTable::FindUntaken() {
  while (first_open_word_ < taken_.size() && taken_[first_open_word_] == kFullWord)
    ++first_open_word_;
  if (first_open_word_ == taken_.size()) taken_.push_back(0);
  const size_t sector = first_open_word_ * kWordBits + std::countr_one(taken_[first_open_word_]);
  if (sector == size()) {
    next_.push_back(kFreeSector);
    committed_.push_back(false);
  }
  return sector;
}

void AllocationTable::SetTaken(size_t sector, bool taken) {
  const size_t word = sector / kWordBits;
  const uint64_t bit = uint64_t{1} << (sector % kWordBits);
  if (((taken_[word] & bit) != 0) == taken) return;
  taken_[word] ^= bit;
  taken_count_ += taken ? 1 : -1;
  if (!taken) first_open_word_ = std::min(first_open_word_, word);
}

}  // namespace qel::platform::compound
