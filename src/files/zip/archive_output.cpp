#include "files/zip/archive_output.h"

#include <algorithm>
#include <new>
#include <utility>

#include "files/zip/zip_reader.h"

namespace qel::zip {
namespace {

// The spare directory moves on by this many times its size, which bounds what copying it costs. The
// gap before it is a hole in the file and takes no room.
constexpr uint64_t kSpareLead = 8;

}  // namespace

bool ArchiveOutput::Open(const char* name) {
  using platform::Access, platform::Disposition, platform::File;
  auto file = File::Open(name, {Access::kReadWrite});
  const bool exists = file.error() != ENOENT;
  if (!exists) file = File::Open(name, {Access::kWrite, Disposition::kCreateAlways});
  if (!file.ok()) return false;
  file_ = std::move(*file);
  const auto file_status = file_.GetStatus();
  if (!file_status.ok()) return false;
  identity_ = file_status->identity;
  return !exists || LoadOldArchive(file_status->size);
}

bool ArchiveOutput::Open(const platform::File& file) {
  const auto file_status = file.GetStatus();
  if (!file_status.ok()) return false;
  borrowed_ = &file;
  identity_ = file_status->identity;
  return true;
}

bool ArchiveOutput::WriteAt(uint64_t position, std::string_view bytes) {
  const uint64_t end = position + bytes.size();
  if (old_ && end > old_->spare_position && !MoveSpareBeyond(end)) return false;
  reach_ = std::max(reach_, end);
  return file().WriteAt(position, bytes.data(), bytes.size()).ok();
}

void ArchiveOutput::AddMember(std::string_view record, uint64_t end) {
  records_ += record;
  directory_.offset = end - directory_.prefix;
  directory_.size = records_.size();
  ++directory_.entries;
}

bool ArchiveOutput::Close(SignatureCase letters) noexcept {
  bool committed = false;
  try {
    committed = Commit(letters);
  } catch (const std::bad_alloc&) {
  }
  if (!committed && old_) RollBack();
  // A borrowed file is closed, and its close checked, by its owner.
  return (borrowed_ != nullptr || file_.Close().ok()) && committed;
}

bool ArchiveOutput::LoadOldArchive(uint64_t file_size) {
  const ReadAt read_at = [&](uint64_t position, std::span<char> bytes) {
    return file().ReadAt(position, bytes.data(), bytes.size()).count == bytes.size();
  };
  const auto found = FindCentralDirectory(file_size, read_at);
  if (!found) return false;
  std::string tail(file_size - found->position(), '\0');
  if (!read_at(found->position(), tail)) return false;
  // New records go after the old ones, and readers find them only by walking past each of those.
  const std::string_view records = std::string_view(tail).substr(0, found->size);
  const auto count = CountEntries(records);
  if (!count || !CountAgrees(found->entries, *count)) return false;

  directory_ = *found;
  directory_.entries = *count;
  records_ = records;
  reach_ = file_size;
  old_ = OldArchive{*found, std::move(tail), found->position(), file_size};
  return true;
}

bool ArchiveOutput::MoveSpareBeyond(uint64_t position) {
  CentralDirectory spare = old_->directory;
  spare.offset = std::max(position, reach_) + kSpareLead * old_->tail.size() - spare.prefix;
  const std::string bytes =
      old_->tail.substr(0, spare.size) + EncodeEndRecords(spare, SignatureCase::kUpper);
  reach_ = spare.position() + bytes.size();
  if (!file().WriteAt(spare.position(), bytes.data(), bytes.size()).ok()) {
    // Half a copy hides the whole one before it.
    if (file().Resize(old_->spare_end).ok()) reach_ = old_->spare_end;
    return false;
  }
  old_->spare_position = spare.position();
  old_->spare_end = reach_;
  return true;
}

bool ArchiveOutput::Commit(SignatureCase letters) {
  records_ += EncodeEndRecords(directory_, letters);
  const uint64_t end = directory_.position() + records_.size();
  return WriteAt(directory_.position(), records_) && (reach_ == end || file().Resize(end).ok());
}

// Needs no new room on the disk. If it fails all the same, the spare directory still serves.
void ArchiveOutput::RollBack() {
  const uint64_t position = old_->directory.position();
  const std::string& tail = old_->tail;
  const bool untouched = old_->spare_position == position;
  if (untouched || file().WriteAt(position, tail.data(), tail.size()).ok()) {
    (void)file().Resize(position + tail.size());
  }
}

}  // namespace qel::zip
