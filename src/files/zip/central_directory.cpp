#include "files/zip/central_directory.h"

#include <algorithm>

namespace qel::zip {
namespace {

// How far from the end the end record is looked for: few archives have a long comment.
constexpr uint64_t kSearchDistances[] = {1024, 65535};

template <class Record>
struct Found {
  Record record;
  uint64_t position;
};

class EndRecordSearch {
 public:
  EndRecordSearch(uint64_t file_size, const ReadAt& read_at)
      : file_size_(file_size), read_at_(read_at) {}

  std::optional<CentralDirectory> Run() {
    const auto end = FindEndRecord();
    if (!end) return std::nullopt;
    const auto zip64_end = FindZip64EndRecord(end->position);
    // An unread zip64 record is not an absent one: the end record alone would mislead.
    if (read_failed_) return std::nullopt;
    return zip64_end ? Describe(*zip64_end) : Describe(*end);
  }

 private:
  // Empty after a failure.
  std::string Read(uint64_t position, size_t size) {
    std::string bytes(size, '\0');
    read_failed_ = read_failed_ || !read_at_(position, bytes);
    return read_failed_ ? std::string() : bytes;
  }

  // The record at `position`, provided that it ends by `limit`.
  template <class Record>
  std::optional<Found<Record>> ReadRecord(uint64_t position, uint64_t limit) {
    if (position > limit || limit - position < Record::kSize) return std::nullopt;
    const auto record = Decode<Record>(Read(position, Record::kSize));
    if (!record) return std::nullopt;
    return Found<Record>{*record, position};
  }

  template <class Record>
  std::optional<Found<Record>> ReadRecordBefore(uint64_t limit) {
    if (limit < Record::kSize) return std::nullopt;
    return ReadRecord<Record>(limit - Record::kSize, limit);
  }

  std::optional<Found<EndRecord>> FindEndRecord() {
    for (const uint64_t distance : kSearchDistances) {
      const uint64_t start = file_size_ - std::min(distance, file_size_);
      const std::string tail = Read(start, file_size_ - start);
      for (size_t at = tail.size(); at-- > 0;) {
        if (const auto record = Decode<EndRecord>(std::string_view(tail).substr(at))) {
          comment_ = tail.substr(at + EndRecord::kSize, record->comment_size);
          return Found<EndRecord>{*record, start + at};
        }
      }
    }
    return std::nullopt;
  }

  // Only the locator next to the end record counts; any other belongs to an archive that is a
  // member or a stub of this one.
  std::optional<Found<Zip64EndRecord>> FindZip64EndRecord(uint64_t end_position) {
    const auto locator = ReadRecordBefore<Zip64Locator>(end_position);
    if (!locator || locator->record.record_disk != 0 || locator->record.disks != 1) {
      return std::nullopt;
    }
    // Behind a stub the stated offset is short by the stub's size, which is not known yet.
    if (auto adjacent = ReadRecordBefore<Zip64EndRecord>(locator->position)) return adjacent;
    return ReadRecord<Zip64EndRecord>(locator->record.record_offset, locator->position);
  }

  template <class Record>
  std::optional<CentralDirectory> Describe(const Found<Record>& end) {
    const auto& [record, position] = end;
    if (record.disk != 0 || record.directory_disk != 0 ||
        record.entries_on_disk != record.entries || record.directory_size > position ||
        record.directory_offset > position - record.directory_size) {
      return std::nullopt;
    }
    return CentralDirectory{.prefix = position - record.directory_size - record.directory_offset,
                            .offset = record.directory_offset,
                            .size = record.directory_size,
                            .entries = record.entries,
                            .comment = std::move(comment_)};
  }

  const uint64_t file_size_;
  const ReadAt& read_at_;
  bool read_failed_ = false;
  std::string comment_;
};

}  // namespace

std::optional<CentralDirectory> FindCentralDirectory(uint64_t file_size, const ReadAt& read_at) {
  return EndRecordSearch(file_size, read_at).Run();
}

std::string EncodeEndRecords(const CentralDirectory& directory, SignatureCase letters) {
  const EndRecord end{.entries_on_disk = ValueOrOverflow<uint16_t>(directory.entries),
                      .entries = ValueOrOverflow<uint16_t>(directory.entries),
                      .directory_size = ValueOrOverflow<uint32_t>(directory.size),
                      .directory_offset = ValueOrOverflow<uint32_t>(directory.offset),
                      .comment_size = static_cast<uint16_t>(directory.comment.size())};
  std::string bytes;
  if (end.entries == kOverflow16 || end.directory_size == kOverflow32 ||
      end.directory_offset == kOverflow32) {
    bytes += Encode(Zip64EndRecord{.entries_on_disk = directory.entries,
                                   .entries = directory.entries,
                                   .directory_size = directory.size,
                                   .directory_offset = directory.offset},
                    letters);
    bytes += Encode(Zip64Locator{.record_offset = directory.offset + directory.size}, letters);
  }
  return bytes + Encode(end, letters) + directory.comment;
}

}  // namespace qel::zip
