#include "platform/compound/volume.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qel::platform::compound {
namespace {

// Freed space of this much is worth a commit, which lets it be used again.
constexpr uint64_t kReclaimSize = 64 * 1024;

// Streams leave a thirty-second of the format's space alone, so that a commit still finds room.
uint64_t StreamSectorLimit(const SectorFile& file) {
  const uint64_t limit = file.is_version3() ? file.SectorsFor(kMaxVersion3FileSize) : kMaxSector;
  return limit - limit / 32;
}

}  // namespace

Volume Volume::Open(std::string_view path, Access access, Share share) {
  SectorFile file = SectorFile::Open(path, access, share);
  Layout layout = Layout::Load(file);
  return {std::move(file), std::move(layout)};
}

Volume Volume::Create(std::string_view path, Share share) {
  SectorFile file = SectorFile::Create(path, share);
  Layout layout = Layout::Empty(file);
  CommitLayout(layout, file, Durability::kSystem);
  return {std::move(file), std::move(layout)};
}

EntryId Volume::Add(EntryId storage, std::u16string_view name, EntryType type) {
  Require(directory().Find(storage, name) == kNoEntry, STG_E_FILEALREADYEXISTS);
  RequireRoom(1);
  changed_ = true;
  const EntryId id = layout_.directory.Add(storage, name, type);
  layout_.streams.resize(directory().size());
  return id;
}

void Volume::Move(EntryId id, EntryId storage, std::u16string_view name) {
  Require(!directory().IsWithin(storage, id), STG_E_ACCESSDENIED);
  // The element may take its own name in other letters, but no name that it has already.
  const EntryId namesake = directory().Find(storage, name);
  Require(namesake == kNoEntry || (namesake == id && directory()[id].name() != name),
          STG_E_FILEALREADYEXISTS);
  changed_ = true;
  layout_.directory.Move(id, storage, name);
}

void Volume::Destroy(EntryId id) {
  changed_ = true;
  for (const EntryId member : directory().Family(id)) {
    Chain chain = std::exchange(layout_.streams[member], {});
    ResizeChain(chain, IsMini(directory()[member].size), 0);
  }
  layout_.directory.Remove(id);
}

void Volume::CopyClass(EntryId storage, const Entry& model) {
  changed_ = true;
  Entry& entry = layout_.directory.Edit(storage);
  entry.class_id = model.class_id;
  entry.state_bits = model.state_bits;
}

void Volume::ForEachFileExtent(const Chain& chain, bool mini, Extent range, auto visit) const {
  if (!mini) return ForEachExtent(chain, file_.sector_shift(), range, visit);
  ForEachExtent(chain, kMiniSectorShift, range, [&](Extent in_mini_stream) {
    ForEachExtent(layout_.streams[kRootEntry], file_.sector_shift(), in_mini_stream, visit);
  });
}

size_t Volume::Read(EntryId stream, uint64_t offset, std::span<std::byte> buffer) const {
  const uint64_t size = directory()[stream].size;
  if (offset >= size) return 0;
  const Extent range = {offset, std::min<uint64_t>(buffer.size(), size - offset)};
  ForEachFileExtent(layout_.streams[stream], IsMini(size), range, [&](Extent extent) {
    file_.Read(extent, buffer.data());
    buffer = buffer.subspan(extent.size);
  });
  return range.size;
}

void Volume::Write(EntryId stream, uint64_t offset, std::span<const std::byte> data) {
  if (data.empty()) return;
  Require(offset <= UINT64_MAX - data.size(), STG_E_MEDIUMFULL);
  const uint64_t size = directory()[stream].size;
  if (offset + data.size() > size) return Reshape(stream, offset + data.size(), data);
  WriteChain(layout_.streams[stream], IsMini(size), offset, data);
}

void Volume::Resize(EntryId stream, uint64_t size) {
  if (size != directory()[stream].size) Reshape(stream, size, {});
}

void Volume::Commit(Durability durability) {
  if (changed_) {
    CommitLayout(layout_, file_, durability);
    changed_ = false;
  } else if (durability == Durability::kMedium) {
    file_.Sync();
  }
}

// Gives the stream a new size, with `tail` as its last bytes and zeros in any gap before them.
void Volume::Reshape(EntryId stream, uint64_t size, std::span<const std::byte> tail) {
  const uint64_t old_size = directory()[stream].size;
  if (size > old_size) MakeRoom(file_.SectorsFor(size - old_size));
  changed_ = true;

  // A stream that crosses the cutoff is built anew, and keeps its old sectors until that is done.
  const bool mini = IsMini(size);
  const bool crosses = mini != IsMini(old_size);
  Chain rebuilt;
  Chain& chain = crosses ? rebuilt : layout_.streams[stream];
  const uint64_t tail_offset = size - tail.size();
  // Growing the reserve may write zeros past the stream's new sectors before they are zeroed.
  const uint64_t written_end = file_.Size();
  try {
    ResizeChain(chain, mini, size);
    if (crosses) {
      std::array<std::byte, kMiniStreamCutoff> buffer;
      const auto kept = std::span(buffer).first(std::min(old_size, tail_offset));
      Read(stream, 0, kept);
      WriteChain(chain, mini, 0, kept);
    }
    if (old_size < tail_offset) {
      ForEachFileExtent(chain, mini, {old_size, tail_offset - old_size},
                        [&](Extent extent) { file_.Zero(extent, written_end); });
    }
    WriteChain(chain, mini, tail_offset, tail);
  } catch (const Failure&) {
    ResizeChain(chain, mini, crosses ? 0 : old_size);
    throw;
  }
  if (crosses) {
    ResizeChain(layout_.streams[stream], !mini, 0);
    layout_.streams[stream] = std::move(rebuilt);
  }
  SetStream(stream, size);
}

void Volume::MakeRoom(uint64_t sector_count) {
  const uint64_t withheld = layout_.fat.withheld_count() * file_.sector_size() +
                            layout_.mini_fat.withheld_count() * kMiniSectorSize;
  if (withheld >= kReclaimSize) Commit(Durability::kSystem);
  RequireRoom(sector_count);
}

// The tables count too, and so does their reserve, which the file holds beside them: in a file of
// small streams they take as much room as the streams.
void Volume::RequireRoom(uint64_t sector_count) {
  ReserveForTables(layout_);
  Require(
      layout_.fat.taken_count() + layout_.fat.Reserve() + sector_count <= StreamSectorLimit(file_),
      STG_E_MEDIUMFULL);
}

void Volume::ResizeChain(Chain& chain, bool mini, uint64_t size) {
  if (mini) {
    layout_.mini_fat.Resize(chain, DivideRoundingUp(size, kMiniSectorSize));
    ReserveForTables(layout_);
    GrowMiniStream();
  } else {
    ReserveForTables(layout_);
    layout_.fat.Resize(chain, file_.SectorsFor(size));
  }
  FillSkipped();
}

// Left as holes, they would take room only once a commit writes its tables there, which may be
// when the disk is full and the room was meant for them.
void Volume::FillSkipped() {
  for (const Run run : layout_.fat.TakeSkipped())
    file_.Fill({uint64_t{run.first} << file_.sector_shift(), run.count << file_.sector_shift()});
}

// It never shrinks: its free mini sectors are the first to be used again.
void Volume::GrowMiniStream() {
  const uint64_t size = layout_.mini_fat.size() * kMiniSectorSize;
  if (size <= directory()[kRootEntry].size) return;
  layout_.fat.Resize(layout_.streams[kRootEntry], file_.SectorsFor(size));
  SetStream(kRootEntry, size);
}

void Volume::SetStream(EntryId id, uint64_t size) {
  Entry& entry = layout_.directory.Edit(id);
  entry.first_sector = layout_.streams[id][0];
  entry.size = size;
}

void Volume::WriteChain(const Chain& chain, bool mini, uint64_t offset,
                        std::span<const std::byte> data) {
  ForEachFileExtent(chain, mini, {offset, data.size()}, [&](Extent extent) {
    file_.Write(extent, data.data());
    data = data.subspan(extent.size);
  });
}

}  // namespace qel::platform::compound
