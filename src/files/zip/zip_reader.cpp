/*
 * Walks a ZIP archive's central directory and turns its records into entries with 64-bit sizes and
 * offsets. Opening finds the directory and tries its first record; moving on follows the
 * next_offset of the entry before. Reads go through one window of directory bytes, which a later
 * read may replace, so an entry holds its own copy of the name. The free functions decode and
 * count records that the caller already has in memory.
 */
#include "files/zip/zip_reader.h"

#include <algorithm>
#include <utility>

#include "platform/byte_order.h"
#include "runtime/text/ascii.h"

namespace qel::zip {
namespace {

std::optional<std::string_view> FindBlock(std::string_view extra_field, uint16_t id) {
  while (extra_field.size() >= kBlockHeaderSize) {
    const auto block_id = platform::LoadLittle<uint16_t>(extra_field.data());
    const auto size = platform::LoadLittle<uint16_t>(extra_field.data() + sizeof block_id);
    // substr stops at the end of the field, so a block that claims too much comes back short. With
    // 10 bytes left and a claimed size of 16, `data` has 6, and the step below skips no more than
    // that.
    const std::string_view data = extra_field.substr(kBlockHeaderSize, size);
    if (block_id == id) return data;
    extra_field.remove_prefix(kBlockHeaderSize + data.size());
  }
  return std::nullopt;
}

// The zip64 block holds just the values that overflowed their fields, in this order.
bool Widen(ZipEntry& entry, std::string_view extra_field) {
  auto block = FindBlock(extra_field, kZip64BlockId);
  if (!block) return true;
  for (uint64_t* value : {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
    // If size and offset are all ones but compressed_size is 70, the block's first 8 bytes are the
    // size and the next 8 the offset.
    if (*value != kOverflow32) continue;
    if (block->size() < sizeof *value) return false;
    *value = platform::LoadLittle<uint64_t>(block->data());
    block->remove_prefix(sizeof *value);
  }
  return true;
}

size_t RecordSize(const CentralHeader& header) {
  return CentralHeader::kSize + header.member.name_size + header.member.extra_size +
         header.comment_size;
}

// `record` is the whole record that `header` begins.
std::optional<ZipEntry> EntryOf(const CentralHeader& header, std::string_view record,
                                uint64_t offset) {
  const size_t extra_start = CentralHeader::kSize + header.member.name_size;
  ZipEntry entry{.header = header,
                 .name = std::string(record.substr(CentralHeader::kSize, header.member.name_size)),
                 .size = header.member.size,
                 .compressed_size = header.member.compressed_size,
                 .local_header_offset = header.local_header_offset,
                 .offset = offset,
                 .next_offset = offset + record.size()};
  if (!Widen(entry, record.substr(extra_start, header.member.extra_size))) return std::nullopt;
  return entry;
}

// Programs that know no zip64 leave the count at its highest value, or let it wrap round.
bool IsCounted(uint64_t entries) { return entries != kOverflow16 && entries != 0; }

}  // namespace

std::optional<ZipEntry> DecodeEntry(std::string_view bytes, uint64_t offset) {
  const auto header = Decode<CentralHeader>(bytes);
  if (!header || RecordSize(*header) > bytes.size()) return std::nullopt;
  return EntryOf(*header, bytes.substr(0, RecordSize(*header)), offset);
}

std::optional<uint64_t> CountEntries(std::string_view records) {
  uint64_t count = 0;
  // A record takes at least 46 bytes, so the walk always moves on; a stray tail fails to decode.
  for (uint64_t offset = 0; offset < records.size(); ++count) {
    const auto entry = DecodeEntry(records.substr(offset), offset);
    if (!entry) return std::nullopt;
    offset = entry->next_offset;
  }
  return count;
}

bool CountAgrees(uint64_t entries, uint64_t count) {
  if (entries == count) return true;
  // A 16-bit count wraps: for 70000 records it holds 4464. From 65535 records on, a claim of 65535
  // or 0 passes as well; below that the two must be equal.
  return count >= kOverflow16 && (!IsCounted(entries) || entries == (count & kOverflow16));
}

bool QelZipReader::Open(const char* name) {
  if (!input_.Open(name)) return false;
  auto found = FindCentralDirectory(input_.size(), [&](uint64_t position, std::span<char> bytes) {
    return input_.ReadAt(position, bytes);
  });
  if (!found) return false;
  directory_ = std::move(*found);
  // The result is dropped: an archive without a sound first record still opens, with no current
  // entry.
  FirstEntry();
  return true;
}

uint64_t QelZipReader::entry_count() const {
  // One more than fit, so that a false count shows as damage, once.
  return std::min(directory_.entries, directory_.size / CentralHeader::kSize + 1);
}

bool QelZipReader::FirstEntry() { return SetOffset(directory_.offset); }

bool QelZipReader::NextEntry() { return entry_ && SetOffset(entry_->next_offset); }

bool QelZipReader::SetOffset(uint64_t offset) {
  // Cleared first, so that an exception from the read leaves no current entry either. The offset
  // came by value, so NextEntry's survives the reset.
  entry_.reset();
  entry_ = ReadEntry(offset);
  return entry_.has_value();
}

bool QelZipReader::LocateEntry(std::string_view name) {
  const bool counted = IsCounted(directory_.entries);
  uint64_t offset = directory_.offset;
  // Without a usable count the walk goes on until a record cannot be read, at the latest at the
  // directory's end.
  for (uint64_t index = 0; !counted || index < directory_.entries; ++index) {
    auto candidate = ReadEntry(offset);
    if (!candidate) break;
    if (EqualsIgnoringCase(std::string_view(candidate->name), name)) {
      entry_ = std::move(candidate);
      return true;
    }
    offset = candidate->next_offset;
  }
  return false;
}

// Flattened: each step of a walk decodes a record, and the decoding that it shares with
// DecodeEntry would otherwise be called rather than inlined.
[[gnu::flatten]] std::optional<ZipEntry> QelZipReader::ReadEntry(uint64_t offset) {
  const auto header = Decode<CentralHeader>(DirectoryBytes(offset, CentralHeader::kSize));
  if (!header) return std::nullopt;
  const std::string_view record = DirectoryBytes(offset, RecordSize(*header));
  if (record.empty()) return std::nullopt;
  return EntryOf(*header, record, offset);
}

// Empty unless all of them lie in the directory and can be read. They last until the next call.
std::string_view QelZipReader::DirectoryBytes(uint64_t offset, size_t size) {
  const uint64_t end = directory_.offset + directory_.size;
  // Subtracts only once offset is known not to pass `end`, so that a huge size cannot wrap round.
  if (offset < directory_.offset || offset > end || size > end - offset) return {};
  if (offset < window_offset_ || offset + size > window_offset_ + window_.size()) {
    // At least `size`, at most what is left of the directory. The check above keeps the lower
    // bound from passing the upper, as std::clamp requires.
    window_.resize(std::clamp(ArchiveInput::kBlockSize, size, end - offset));
    window_offset_ = offset;
    if (!input_.ReadAt(directory_.prefix + offset, window_)) {
      // Otherwise the next call could take what the failed read left for directory bytes.
      window_.clear();
      return {};
    }
  }
  return std::string_view(window_).substr(offset - window_offset_, size);
}

}  // namespace qel::zip
