#include "platform/compound/layout.h"

#include <algorithm>
#include <utility>

namespace qel::platform::compound {
namespace {

// Gives each sector of a table to at most one owner. That one rule catches cycles and overlapping
// chains, and bounds all walks together by the size of the table.
class Claims {
 public:
  // `extent` is the number of bytes that really exist behind the table.
  Claims(AllocationTable& table, unsigned sector_shift, uint64_t extent)
      : table_(table), sector_shift_(sector_shift), extent_(extent), claimed_(table.size()) {}

  // Some programs leave the sectors of the FAT unmarked.
  void ClaimMarked(const Chain& sectors, SectorId mark) {
    for (const SectorId sector : sectors) {
      Claim(sector, sector_size());
      table_.Mend(sector, mark);
    }
  }

  // A chain whose length only its end tells.
  Chain ClaimTable(SectorId first) {
    Chain chain;
    for (SectorId sector = first; sector != kEndOfChain; sector = table_.next(sector)) {
      Claim(sector, sector_size());
      chain.push_back(sector);
    }
    return chain;
  }

  // A chain that is longer than its stream is ended there. The rest may be anybody's, so it is
  // neither followed nor freed.
  Chain ClaimStream(const Entry& entry) {
    Chain chain;
    SectorId sector = entry.first_sector;
    for (uint64_t left = entry.size; left > 0; sector = table_.next(sector)) {
      const uint64_t used = std::min(left, sector_size());
      Claim(sector, used);
      chain.push_back(sector);
      left -= used;
    }
    if (chain.empty()) return chain;
    RequireIntact(sector >= claimed_.size() || !claimed_[sector]);
    table_.Mend(chain.back(), kEndOfChain);
    return chain;
  }

 private:
  uint64_t sector_size() const { return uint64_t{1} << sector_shift_; }

  void Claim(SectorId sector, uint64_t used) {
    RequireIntact(sector < claimed_.size() && !claimed_[sector] &&
                  sector * sector_size() + used <= extent_);
    claimed_[sector] = true;
  }

  AllocationTable& table_;
  unsigned sector_shift_;
  uint64_t extent_;
  std::vector<bool> claimed_;
};

// At most `limit` records from the start of a table.
template <class Record>
std::vector<Record> ReadTable(const SectorFile& file, const Chain& sectors,
                              uint64_t limit = UINT64_MAX) {
  std::vector<Record> records(
      std::min(limit, sectors.size() * file.sector_size() / sizeof(Record)));
  auto* target = reinterpret_cast<char*>(records.data());
  ForEachExtent(sectors, file.sector_shift(), {0, records.size() * sizeof(Record)},
                [&](Extent extent) {
                  file.Read(extent, target);
                  target += extent.size;
                });
  return records;
}

AllocationTable MakeFat(const SectorFile& file, std::vector<SectorId> next) {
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
  Difat difat = {{header.fat_sectors.begin(), header.fat_sectors.end()}, {}};
  std::set<SectorId> seen;
  for (SectorId sector = header.first_difat_sector;
       difat.fat_sectors.size() < header.fat_sector_count;) {
    RequireIntact(seen.insert(sector).second);
    difat.own_sectors.push_back(sector);
    const std::vector<SectorId> page = ReadTable<SectorId>(file, {sector});
    difat.fat_sectors.insert(difat.fat_sectors.end(), page.begin(), page.end() - 1);
    sector = page.back();
  }
  difat.fat_sectors.resize(header.fat_sector_count);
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
  const uint64_t sector_count = std::min<uint64_t>(file.SectorsFor(file_size), kMaxSector);
  Difat difat = ReadDifat(file, sector_count);
  AllocationTable fat = MakeFat(file, ReadTable<SectorId>(file, difat.fat_sectors, sector_count));
  Claims claims(fat, file.sector_shift(), file_size);
  claims.ClaimMarked(difat.fat_sectors, kFatSector);
  claims.ClaimMarked(difat.own_sectors, kDifatSector);

  const Header& header = file.header();
  Chain directory_sectors = claims.ClaimTable(header.first_directory_sector);
  Directory directory(file.sector_size(), ReadTable<Entry>(file, directory_sectors));
  const std::vector<EntryId> family = directory.Family(kRootEntry);
  if (file.is_version3())
    for (const EntryId id : family) DropUpperSizeBits(directory, id);

  std::vector<Chain> streams(directory.size());
  streams[kRootEntry] = claims.ClaimStream(directory[kRootEntry]);
  const uint64_t mini_stream_size = directory[kRootEntry].size;
  const uint64_t mini_sector_count = DivideRoundingUp(mini_stream_size, kMiniSectorSize);
  Chain mini_fat_sectors;
  if (header.first_mini_fat_sector != kFreeSector)
    mini_fat_sectors = claims.ClaimTable(header.first_mini_fat_sector);
  AllocationTable mini_fat(file.sector_size(),
                           ReadTable<SectorId>(file, mini_fat_sectors, mini_sector_count));
  Claims mini_claims(mini_fat, kMiniSectorShift, mini_stream_size);

  for (const EntryId id : family) {
    const Entry& entry = directory[id];
    if (entry.type == EntryType::kStream)
      streams[id] = (IsMini(entry.size) ? mini_claims : claims).ClaimStream(entry);
  }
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
