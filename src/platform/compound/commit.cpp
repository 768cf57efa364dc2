#include "platform/compound/commit.h"

#include <algorithm>
#include <span>
#include <vector>

namespace qel::platform::compound {
namespace {

constexpr size_t kBatchSize = 64 * 1024;

// A page that an unsuccessful commit has already moved stays where it is, unless a better place has
// come free since: where it is may be just where the disk was full.
bool NeedsPlace(SectorId sector, AllocationTable& fat) {
  return fat.IsCommitted(sector) || fat.HasBetterThan(sector);
}

// Only pages that lie where the last commit has them.
bool NeedsFirstPlace(SectorId sector, AllocationTable& fat) { return fat.IsCommitted(sector); }

using PlaceTest = bool (*)(SectorId, AllocationTable&);

// Finds a sector for each dirty page of the directory or the mini FAT.
void PlacePages(const auto& table, Chain& sectors, AllocationTable& fat) {
  fat.Resize(sectors, std::max(sectors.size(), table.page_count()));
  for (const size_t page : table.dirty_pages().list())
    if (NeedsPlace(sectors[page], fat)) fat.Replace(sectors, page);
}

// The same for a page whose sector the FAT marks, but does not chain.
void PlaceMarkedPage(size_t page, Chain& sectors, SectorId mark, AllocationTable& fat,
                     PlaceTest needs_place) {
  while (page >= sectors.size()) sectors.Append({fat.Allocate(mark)});
  if (needs_place(sectors[page], fat)) sectors.Replace(page, fat.Replace(sectors[page]));
}

// A DIFAT page is dirty when it lists a FAT page that has moved, and so is every page before it,
// since each names the sector of the next.
size_t DirtyDifatPageCount(const Layout& layout, const SectorFile& file) {
  return DifatSectorsFor(file, layout.fat.dirty_pages().end());
}

// Placing a page of the FAT dirties others. That ends, because no page moves twice.
void PlaceFat(Layout& layout, const SectorFile& file, PlaceTest needs_place) {
  const std::vector<size_t>& fat_pages = layout.fat.dirty_pages().list();
  for (size_t fat_done = 0, difat_done = 0; fat_done < fat_pages.size();) {
    PlaceMarkedPage(fat_pages[fat_done++], layout.fat_sectors, kFatSector, layout.fat, needs_place);
    if (fat_done < fat_pages.size()) continue;
    while (difat_done < DirtyDifatPageCount(layout, file))
      PlaceMarkedPage(difat_done++, layout.difat_sectors, kDifatSector, layout.fat, needs_place);
  }
}

// The next commit may find the disk full, and then has only the free sectors inside the file for
// its tables. Where this one would leave too few, it adds free ones, filled with zeros so that they
// hold room, and puts the FAT's last page after them: free sectors at the end would be cut off.
void KeepReserve(Layout& layout, const SectorFile& file) {
  AllocationTable& fat = layout.fat;
  ReserveForTables(layout);
  while (fat.FreeWithin() < fat.Reserve()) {
    const SectorId end = fat.AllocateAfterGap(fat.Reserve() - fat.FreeWithin(), kFatSector);
    const size_t last_page = fat.page_count() - 1;
    while (layout.fat_sectors.size() <= last_page)
      layout.fat_sectors.Append({fat.Allocate(kFatSector)});
    fat.Release(layout.fat_sectors[last_page]);
    layout.fat_sectors.Replace(last_page, end);
    PlaceFat(layout, file, NeedsFirstPlace);
  }
}

// Fills `target` with the FAT sectors from the `first` on.
void ListFatSectors(const Layout& layout, size_t first, std::span<SectorId> target) {
  for (size_t index = first; SectorId & place : target)
    place = index < layout.fat_sectors.size() ? layout.fat_sectors[index++] : kFreeSector;
}

// Gathers the pages of adjacent sectors into one write.
template <class Record>
class PageWriter {
 public:
  explicit PageWriter(SectorFile& file) : file_(file) {}

  // To be filled before the next call.
  std::span<Record> Page(SectorId sector) {
    const uint64_t offset = uint64_t{sector} << file_.sector_shift();
    if (offset != batch_.offset + batch_.size || batch_.size == kBatchSize) {
      Finish();
      batch_ = {offset, 0};
    }
    batch_.size += file_.sector_size();
    records_.resize(batch_.size / sizeof(Record));
    return std::span(records_).last(file_.sector_size() / sizeof(Record));
  }

  void Finish() {
    if (batch_.size > 0) file_.Write(batch_, records_.data());
  }

 private:
  SectorFile& file_;
  Extent batch_ = {0, 0};
  std::vector<Record> records_;
};

template <class Record>
void WritePages(const auto& table, const Chain& sectors, SectorFile& file) {
  std::vector<size_t> pages = table.dirty_pages().list();
  std::ranges::sort(pages);
  PageWriter<Record> writer(file);
  for (const size_t page : pages) table.CopyPage(page, writer.Page(sectors[page]));
  writer.Finish();
}

void WriteDifat(const Layout& layout, SectorFile& file) {
  const size_t listed = FatSectorsPerDifatSector(file);
  PageWriter<SectorId> writer(file);
  for (size_t page = 0; page < DirtyDifatPageCount(layout, file); ++page) {
    const std::span<SectorId> places = writer.Page(layout.difat_sectors[page]);
    ListFatSectors(layout, kFatSectorsInHeader + page * listed, places.first(listed));
    places.back() = layout.difat_sectors[page + 1];
  }
  writer.Finish();
}

Header MakeHeader(const Layout& layout, const SectorFile& file) {
  Header header = file.header();
  header.directory_sector_count = file.is_version3() ? 0 : layout.directory_sectors.size();
  header.first_directory_sector = layout.directory_sectors[0];
  header.mini_fat_sector_count = layout.mini_fat_sectors.size();
  header.first_mini_fat_sector = layout.mini_fat_sectors[0];
  header.difat_sector_count = layout.difat_sectors.size();
  header.first_difat_sector = layout.difat_sectors[0];
  header.fat_sector_count = layout.fat_sectors.size();
  ListFatSectors(layout, 0, header.fat_sectors);
  return header;
}

// Finds a sector for each dirty page of the tables, never one that the last commit uses. With
// `disk_full` they must lie inside the file, in what the reserve holds, and leave the next commit
// no reserve of its own beyond what they free.
void PlaceTables(Layout& layout, const SectorFile& file, bool disk_full) {
  struct Serving {
    ~Serving() {
      fat.ServeTables(false);
      fat.LimitTo(SIZE_MAX);
    }
    AllocationTable& fat;
  } serving{layout.fat};
  layout.fat.ServeTables(true);
  if (disk_full) layout.fat.LimitTo(file.Size() >> file.sector_shift());
  PlacePages(layout.directory, layout.directory_sectors, layout.fat);
  PlacePages(layout.mini_fat, layout.mini_fat_sectors, layout.fat);
  PlaceFat(layout, file, NeedsPlace);
  if (!disk_full) KeepReserve(layout, file);
}

// Places the dirty pages and writes them, and returns the size that the file needs.
uint64_t WriteTables(Layout& layout, SectorFile& file, bool disk_full) {
  PlaceTables(layout, file, disk_full);
  const std::vector<Run> skipped = layout.fat.TakeSkipped();

  // What lies beyond both this commit and the last goes first: on a full disk, the tables may need
  // the room that it holds.
  const uint64_t needed = uint64_t{layout.fat.UsedEnd()} << file.sector_shift();
  const uint64_t kept =
      std::max(needed, uint64_t{layout.fat.CommittedEnd()} << file.sector_shift());
  if (file.Size() > kept) file.Resize(kept);
  for (const Run run : skipped)
    file.Fill({uint64_t{run.first} << file.sector_shift(), run.count << file.sector_shift()});

  WritePages<Entry>(layout.directory, layout.directory_sectors, file);
  WritePages<SectorId>(layout.mini_fat, layout.mini_fat_sectors, file);
  WritePages<SectorId>(layout.fat, layout.fat_sectors, file);
  WriteDifat(layout, file);
  // A stream's last sector may be written only in part.
  if (file.Size() < needed) file.Resize(needed);
  return needed;
}

}  // namespace

void CommitLayout(Layout& layout, SectorFile& file, Durability durability) {
  layout.fat.DropUnusedPages(layout.fat_sectors.size());
  // The sectors that the last commit uses stay as they are. Once the disk is full, the tables are
  // placed again inside the file, in the reserve; pages that stand there already stay.
  uint64_t needed;
  try {
    needed = WriteTables(layout, file, false);
  } catch (const Failure& failure) {
    if (failure.code != STG_E_MEDIUMFULL) throw;
    needed = WriteTables(layout, file, true);
  }
  if (durability == Durability::kMedium) file.Sync();

  file.WriteHeader(MakeHeader(layout, file));
  layout.directory.MarkCommitted();
  layout.mini_fat.MarkCommitted();
  layout.fat.MarkCommitted();

  if (durability == Durability::kMedium) file.Sync();
  if (file.Size() > needed) file.Resize(needed);
}

}  // namespace qel::platform::compound
