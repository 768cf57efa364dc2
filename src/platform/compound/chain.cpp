/*
 * Finds the sector at a position by binary search over pieces, each of which holds its starting
 * position and first sector. Replace splits pieces so that the change touches one position alone.
 */
#include "platform/compound/chain.h"

#include <algorithm>

namespace qel::platform::compound {

Run Chain::RunFrom(size_t index) const {
  const size_t piece = PieceAt(index);
  // With pieces {0, 10} and {3, 20} and size 5, RunFrom(1) gives first 11 and count 2.
  const size_t end = piece + 1 < pieces_.size() ? pieces_[piece + 1].index : size_;
  return {static_cast<SectorId>(pieces_[piece].first + index - pieces_[piece].index), end - index};
}

void Chain::Append(Run run) {
  if (empty() || run.first != back() + 1)
    pieces_.push_back({static_cast<uint32_t>(size_), run.first});
  size_ += run.count;
}

void Chain::Replace(size_t index, SectorId sector) {
  SplitAt(index);
  // Without this split the positions after `index` would move too.
  if (index + 1 < size_) SplitAt(index + 1);
  pieces_[PieceAt(index)].first = sector;
}

void Chain::Truncate(size_t size) {
  pieces_.resize(size == 0 ? 0 : PieceAt(size - 1) + 1);
  size_ = size;
}

size_t Chain::PieceAt(size_t index) const {
  return std::ranges::upper_bound(pieces_, index, {}, &Piece::index) - pieces_.begin() - 1;
}

void Chain::SplitAt(size_t index) {
  const size_t piece = PieceAt(index);
  if (pieces_[piece].index == index) return;
  pieces_.insert(pieces_.begin() + piece + 1, {static_cast<uint32_t>(index), (*this)[index]});
}

}  // namespace qel::platform::compound
