/*
 * Builds the in-memory picture of a compound file, either an empty one or one read by following
 * its chains. Loading has a fixed order, because one table leads to the next: the header and the
 * DIFAT name the FAT sectors, the FAT leads to the directory, and the root entry gives the mini
 * stream, whose size bounds the mini FAT. Two Claims objects, one for sectors and one for mini
 * sectors, record what already has an owner. Damage found on the way ends the load with a Failure.
 */
#include "platform/compound/layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace qel::platform::compound {
namespace {

// Tables are read through a buffer of this size.
constexpr uint64_t kReadSize = 64 * 1024;

// Gives each sector of a table to at most one owner. That one rule catches cycles and overlapping
// chains, and bounds all walks together by the size of the table.
class Claims {
 public:
  // `extent` is the number of bytes that really exist behind the table.
  Claims(AllocationTable& table, unsigned sector_shift, uint64_t extent)
      : table_(table), sector_size_(uint64_t{1} << sector_shift), extent_(extent) {}

  // Some programs leave the sectors of the FAT unmarked.
  void ClaimMarked(const Chain& sectors, SectorId mark) {
    for (size_t index = 0; index < sectors.size();) {
      const Run run = sectors.RunFrom(index);
      Claim(run, run.count * sector_size_);
      for (size_t i = 0; i < run.count; ++i) table_.Mend(run.first + i, mark);
      index += run.count;
    }
  }

  // A chain whose length only its end tells.
  Chain ClaimTable(SectorId sector) {
    Chain chain;
    // A link back into this chain, or into one claimed earlier, fails in Claim, so a cycle cannot
    // keep the walk going.
    for (; sector != kEndOfChain; sector = table_.next()[chain.back()]) {
      const Run run = RunFrom(sector, SIZE_MAX);
      Claim(run, run.count * sector_size_);
      chain.Append(run);
    }
    return chain;
  }

  // A chain that is longer than its stream is ended there. The rest may be anybody's, so it is
  // neither followed nor freed.
  Chain ClaimStream(const Entry& entry) {
    Chain chain;
    SectorId sector = entry.first_sector;
    // With 512-byte sectors, a size of 5000 asks for up to 10 sectors. If the first run has only
    // 4, it uses 2048 bytes and leaves 2952. A chain that ends too soon hands kEndOfChain to
    // RunFrom, which rejects it.
    for (uint64_t left = entry.size; left > 0; sector = table_.next()[chain.back()]) {
      const Run run = RunFrom(sector, DivideRoundingUp(left, sector_size_));
      const uint64_t used = std::min(left, run.count * sector_size_);
      Claim(run, used);
      chain.Append(run);
      left -= used;
    }
    if (chain.empty()) return chain;
    // `sector` is now the link that follows the last sector needed. If it has an owner already,
    // the chain runs into another one or back into itself, which counts as damage and not as mere
    // surplus.
    RequireIntact(!Overlaps({sector}));
    table_.Mend(chain.back(), kEndOfChain);
    return chain;
  }

 private:
  Run RunFrom(SectorId sector, size_t limit) const {
    RequireIntact(sector < table_.size());
    // If 5 links to 6, 6 to 7 and 7 to the end, there are two straight links from 5 on and the run
    // has three sectors. `limit` must be at least 1, or the subtraction wraps round.
    return {sector, 1 + table_.next().CountStraight(sector, limit - 1)};
  }

  bool Overlaps(Run run) const {
    // Owned runs are disjoint, so of those ending after run.first the nearest also starts lowest,
    // and testing it is enough. With 10 to 14 owned under the key 15, a run at 12 collides and one
    // at 15 does not.
    const auto next = first_by_end_.upper_bound(run.first);
    return next != first_by_end_.end() && next->second < run.first + run.count;
  }

  void Claim(Run run, uint64_t used) {
    // Counting `used` bytes lets the end of the file cut short the last sector of a stream, while
    // table sectors must be there in full.
    RequireIntact(run.first + run.count <= table_.size() && !Overlaps(run) &&
                  run.first * sector_size_ + used <= extent_);
    first_by_end_.emplace(run.first + run.count, run.first);
  }

  AllocationTable& table_;
  uint64_t sector_size_;
  uint64_t extent_;
  std::map<size_t, SectorId> first_by_end_;  // The runs that have an owner.
};

void ReadChain(const SectorFile& file, const Chain& sectors, Extent range, void* buffer) {
  ForEachExtent(sectors, file.sector_shift(), range, [&](Extent extent) {
    file.Read(extent, buffer);
    buffer = static_cast<char*>(buffer) + extent.size;
  });
}

// Entries for sectors that do not exist, from `sector_count` on, mean nothing and are left out.
LinkArray ReadLinks(const SectorFile& file, const Chain& sectors, uint64_t sector_count) {
  const uint64_t size =
      std::min(sector_count * sizeof(SectorId), sectors.size() * file.sector_size());
  LinkArray links;
  std::vector<SectorId> buffer;
  // A full buffer holds 16384 links, which is 256 whole groups of a LinkArray. Append relies on
  // this: only the last piece may end inside a group.
  for (uint64_t offset = 0; offset < size; offset += kReadSize) {
    const Extent range = {offset, std::min(kReadSize, size - offset)};
    buffer.resize(range.size / sizeof(SectorId));
    ReadChain(file, sectors, range, buffer.data());
    links.Append(buffer);
  }
  return links;
}

Directory ReadDirectory(const SectorFile& file, const Chain& sectors) {
  const uint64_t size = sectors.size() * file.sector_size();
  std::vector<Entry> entries(size / sizeof(Entry));
  ReadChain(file, sectors, {0, size}, entries.data());
  return {file.sector_size(), std::move(entries)};
}

AllocationTable MakeFat(const SectorFile& file, LinkArray next) {
  // The header fills the first sector's worth of bytes, hence the subtraction. With 512-byte
  // sectors the offset falls in block 0x3FFFFF of the file, which is sector 0x3FFFFE.
  const SectorId range_lock_sector = (kRangeLockOffset >> file.sector_shift()) - 1;
  return {file.sector_size(), std::move(next), range_lock_sector};
}

struct Difat {
  Chain fat_sectors;
  Chain own_sectors;
};

Difat ReadDifat(const SectorFile& file, uint64_t sector_count) {
  const Header& header = file.header();
  RequireIntact(header.fat_sector_count <= sector_count);
  Difat difat;
  const auto add_listed = [&](std::span<const SectorId> listed) {
    // Places after the last FAT sector counted by the header are not looked at. With 512-byte
    // sectors, 300 FAT sectors take 109 from the header, 127 from the first DIFAT sector and 64
    // from the second.
    const size_t missing = header.fat_sector_count - difat.fat_sectors.size();
    for (const SectorId sector : listed.first(std::min(listed.size(), missing))) {
      RequireIntact(sector < sector_count);
      difat.fat_sectors.Append({sector});
    }
  };
  add_listed(header.fat_sectors);
  std::set<SectorId> seen;
  std::vector<SectorId> page(file.sector_size() / sizeof(SectorId));
  for (SectorId sector = header.first_difat_sector;
       difat.fat_sectors.size() < header.fat_sector_count; sector = page.back()) {
    // Claims needs the FAT, which cannot be read before this list is complete, so repeated DIFAT
    // sectors are caught separately.
    RequireIntact(seen.insert(sector).second);
    difat.own_sectors.Append({sector});
    file.Read({sector * file.sector_size(), file.sector_size()}, page.data());
    add_listed(std::span(page).first(FatSectorsPerDifatSector(file)));
  }
  return difat;
}

// Older programs leave anything in the upper half of a size.
void DropUpperSizeBits(Directory& directory, EntryId id) {
  const uint64_t size = static_cast<uint32_t>(directory[id].size);
  if (directory[id].size != size) directory.Edit(id).size = size;
}

}  // namespace

Layout Layout::Empty(const SectorFile& file) {
  Layout layout = {MakeFat(file, {}), {file.sector_size(), {}}, Directory(file.sector_size())};
  layout.streams.resize(layout.directory.size());
  return layout;
}

Layout Layout::Load(const SectorFile& file) {
  const uint64_t file_size = file.Size();
  // Keeps sector numbers below the reserved values such as kEndOfChain.
  const uint64_t sector_count = std::min<uint64_t>(file.SectorsFor(file_size), kMaxSector);
  Difat difat = ReadDifat(file, sector_count);
  AllocationTable fat = MakeFat(file, ReadLinks(file, difat.fat_sectors, sector_count));
  // Holds a reference to `fat` and mends it, so `fat` may be moved only after the last claim.
  Claims claims(fat, file.sector_shift(), file_size);
  claims.ClaimMarked(difat.fat_sectors, kFatSector);
  claims.ClaimMarked(difat.own_sectors, kDifatSector);

  const Header& header = file.header();
  Chain directory_sectors = claims.ClaimTable(header.first_directory_sector);
  Directory directory = ReadDirectory(file, directory_sectors);
  const std::vector<EntryId> family = directory.Family(kRootEntry);
  // Must come before the first ClaimStream, which takes the length of a chain from the size.
  if (file.is_version3())
    for (const EntryId id : family) DropUpperSizeBits(directory, id);

  std::vector<Chain> streams(directory.size());
  streams[kRootEntry] = claims.ClaimStream(directory[kRootEntry]);
  const uint64_t mini_stream_size = directory[kRootEntry].size;
  const uint64_t mini_sector_count = DivideRoundingUp(mini_stream_size, kMiniSectorSize);
  Chain mini_fat_sectors;
  // Here kFreeSector also stands for no mini FAT; ClaimTable accepts only kEndOfChain as an empty
  // chain.
  if (header.first_mini_fat_sector != kFreeSector)
    mini_fat_sectors = claims.ClaimTable(header.first_mini_fat_sector);
  AllocationTable mini_fat(file.sector_size(),
                           ReadLinks(file, mini_fat_sectors, mini_sector_count));
  Claims mini_claims(mini_fat, kMiniSectorShift, mini_stream_size);

  for (const EntryId id : family) {
    const Entry& entry = directory[id];
    if (entry.type == EntryType::kStream)
      streams[id] = (IsMini(entry.size) ? mini_claims : claims).ClaimStream(entry);
  }
  // The order is that of Layout's members. The four chains share a type, so swapping two would
  // still compile.
  return {std::move(fat),
          std::move(mini_fat),
          std::move(directory),
          std::move(difat.fat_sectors),
          std::move(mini_fat_sectors),
          std::move(directory_sectors),
          std::move(difat.own_sectors),
          std::move(streams)};
}

}  // namespace qel::platform::compound
