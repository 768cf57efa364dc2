#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/compound/format.h"

namespace qel::platform::compound {

// The entries of an allocation table. In a large file nearly every one just names the sector after
// its own; a group of nothing but such straight links takes no memory.
class LinkArray {
 public:
  static constexpr size_t kGroupSize = 64;

  size_t size() const { return size_; }
  // kFreeSector beyond the end.
  SectorId operator[](size_t sector) const;
  // How many straight links follow each other from `sector` on, up to `limit`.
  size_t CountStraight(size_t sector, size_t limit) const;
  // A bit for each entry of the group that is not free.
  uint64_t UsedBits(size_t group) const;
  // Both start at the first entry of a group.
  void CopyTo(size_t first, std::span<SectorId> target) const;
  void Append(std::span<const SectorId> links);

  void Set(size_t sector, SectorId next);
  // Lets each sector from `first` up to `end` name the one after it.
  void SetStraight(size_t first, size_t end);
  // Adds free entries, or drops free ones.
  void Resize(size_t size);

 private:
  using Group = std::array<SectorId, kGroupSize>;

  Group& Expand(size_t group);
  void CollapseIfStraight(size_t group);

  std::vector<std::unique_ptr<Group>> groups_;  // Null for a straight one.
  size_t size_ = 0;
};

}  // namespace qel::platform::compound
