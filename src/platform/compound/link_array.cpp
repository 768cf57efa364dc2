/*
 * Stores allocation table links in groups of 64, with a null pointer for a group in which every
 * entry names the next sector. Readers work out the links of a null group from its position;
 * writers expand it first and collapse it again once it is straight. Entries past the size in the
 * last group stay kFreeSector, so a group that is only partly in use is never null.
 */
#include "platform/compound/link_array.h"

#include <algorithm>
#include <numeric>

namespace qel::platform::compound {
namespace {

void FillStraight(size_t first, std::span<SectorId> links) {
  std::iota(links.begin(), links.end(), static_cast<SectorId>(first + 1));
}

// Without an early exit, so that it is vectorised.
bool IsStraight(size_t first, std::span<const SectorId, LinkArray::kGroupSize> links) {
  SectorId difference = 0;
  // Any differing bit stays set in `difference`, so one wrong link is enough to make it nonzero.
  for (SectorId next = first; const SectorId link : links) difference |= link ^ ++next;
  return difference == 0;
}

}  // namespace

SectorId LinkArray::operator[](size_t sector) const {
  if (sector >= size_) return kFreeSector;
  const Group* group = groups_[sector / kGroupSize].get();
  return group == nullptr ? sector + 1 : (*group)[sector % kGroupSize];
}

size_t LinkArray::CountStraight(size_t sector, size_t limit) const {
  size_t end = sector;
  // The lookup yields kFreeSector past the end, which stops the loop before `groups_` is indexed
  // there. From sector 70 in a null group the step is 58, to 128; it may overshoot `limit`, hence
  // the final min.
  while (end - sector < limit && (*this)[end] == end + 1)
    end += groups_[end / kGroupSize] == nullptr ? kGroupSize - end % kGroupSize : 1;
  return std::min(end - sector, limit);
}

uint64_t LinkArray::UsedBits(size_t group) const {
  if (groups_[group] == nullptr) return ~uint64_t{0};
  uint64_t bits = 0;
  for (size_t i = 0; i < kGroupSize; ++i)
    bits |= uint64_t{(*groups_[group])[i] != kFreeSector} << i;
  return bits;
}

void LinkArray::CopyTo(size_t first, std::span<SectorId> target) const {
  // The target's length must be a multiple of kGroupSize, since whole groups are taken from it.
  for (; !target.empty(); first += kGroupSize, target = target.subspan(kGroupSize)) {
    const std::span<SectorId> links = target.first(kGroupSize);
    if (first >= size_) {
      std::ranges::fill(links, kFreeSector);
    } else if (const auto& group = groups_[first / kGroupSize]) {
      std::ranges::copy(*group, links.begin());
    } else {
      FillStraight(first, links);
    }
  }
}

void LinkArray::Append(std::span<const SectorId> links) {
  while (!links.empty()) {
    const size_t count = std::min(links.size(), kGroupSize);
    if (count == kGroupSize && IsStraight(size_, links.first<kGroupSize>())) {
      groups_.emplace_back();
      size_ += count;
    } else {
      // Reached with a size that is a multiple of kGroupSize, so Resize adds exactly one group,
      // and the places after a short piece stay free.
      Resize(size_ + count);
      std::ranges::copy(links.first(count), groups_.back()->begin());
    }
    links = links.subspan(count);
  }
}

void LinkArray::Set(size_t sector, SectorId next) {
  Expand(sector / kGroupSize)[sector % kGroupSize] = next;
  // Only a straight link can complete a straight group, so other values skip the test.
  if (next == sector + 1) CollapseIfStraight(sector / kGroupSize);
}

void LinkArray::SetStraight(size_t first, size_t end) {
  while (first < end) {
    const size_t group = first / kGroupSize;
    // From 60 up to 130 the pieces are 4, 64 and 2 links long.
    const size_t count = std::min(end, (group + 1) * kGroupSize) - first;
    FillStraight(first, std::span(Expand(group)).subspan(first % kGroupSize, count));
    CollapseIfStraight(group);
    first += count;
  }
}

void LinkArray::Resize(size_t size) {
  const size_t group_count = DivideRoundingUp(size, kGroupSize);
  // Growing from 10 to 20 entries adds no group: the places are there already and hold
  // kFreeSector.
  while (groups_.size() < group_count)
    groups_.emplace_back(std::make_unique<Group>())->fill(kFreeSector);
  groups_.resize(group_count);
  size_ = size;
}

LinkArray::Group& LinkArray::Expand(size_t group) {
  if (groups_[group] == nullptr) {
    groups_[group] = std::make_unique<Group>();
    FillStraight(group * kGroupSize, *groups_[group]);
  }
  // The reference dies when CollapseIfStraight frees the group.
  return *groups_[group];
}

void LinkArray::CollapseIfStraight(size_t group) {
  // While a chain grows through a group, its last entry settles the matter.
  const Group& links = *groups_[group];
  if (links.back() == (group + 1) * kGroupSize && IsStraight(group * kGroupSize, links))
    groups_[group].reset();
}

}  // namespace qel::platform::compound
