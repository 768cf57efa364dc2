#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/compound/format.h"

namespace qel::platform::compound {

// Adjacent sectors.
struct Run {
  SectorId first;
  size_t count = 1;
};

// The sectors, or mini sectors, of one stream or table, in order. It is kept as runs, so its memory
// and the time to find a place in it depend on how scattered it is, not on its length.
class Chain {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // kEndOfChain beyond the end.
  SectorId operator[](size_t index) const {
    return index < size_ ? RunFrom(index).first : kEndOfChain;
  }
  SectorId back() const { return pieces_.back().first + (size_ - 1 - pieces_.back().index); }
  Run RunFrom(size_t index) const;

  void Append(Run run);
  void Replace(size_t index, SectorId sector);
  void Truncate(size_t size);

 private:
  // It reaches as far as the next one.
  struct Piece {
    uint32_t index;
    SectorId first;
  };

  size_t PieceAt(size_t index) const;
  void SplitAt(size_t index);

  std::vector<Piece> pieces_;
  size_t size_ = 0;
};

}  // namespace qel::platform::compound
