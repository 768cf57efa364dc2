#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/zip/archive_input.h"
#include "files/zip/central_directory.h"
#include "files/zip/zip_records.h"

namespace qel::zip {

// What the central directory says of a member. None of it has been checked against the data.
struct ZipEntry {
  CentralHeader header;
  std::string name;
  // These three in their full width.
  uint64_t size;
  uint64_t compressed_size;
  uint64_t local_header_offset;
  // Where this record and the next one begin.
  uint64_t offset;
  uint64_t next_offset;
};

// The record at the start of `bytes`, which may go on past it; nothing if it is damaged or cut
// short. `offset` is where it lies in the directory.
std::optional<ZipEntry> DecodeEntry(std::string_view bytes, uint64_t offset);

// How many records fill `records` exactly, each one whole and sound; nothing if anything else is
// there. Only then do readers that walk past them find records put after them.
std::optional<uint64_t> CountEntries(std::string_view records);

// Whether a directory that claims `entries` may hold `count`.
bool CountAgrees(uint64_t entries, uint64_t count);

// A cursor over an archive's central directory; MemberReader delivers the data of the entry that it
// stands on. Operations return false for damage and for failed reads, and throw for lack of memory.
class QelZipReader {
 public:
  // Once for each object. The first entry, if there is a sound one, becomes current.
  [[nodiscard]] bool Open(const char* name);

  // How many steps a walk takes. Damaged entries count too, but not ones that cannot exist.
  uint64_t entry_count() const;

  // Null when there is no current entry.
  const ZipEntry* entry() const { return entry_ ? &*entry_ : nullptr; }

  // When these fail, no entry is current.
  bool FirstEntry();
  bool NextEntry();
  bool SetOffset(uint64_t offset);

  // Goes to the first entry of that name, ignoring the case of ASCII letters; else stays.
  bool LocateEntry(std::string_view name);

  ArchiveInput& input() { return input_; }
  const CentralDirectory& directory() const { return directory_; }

 private:
  std::optional<ZipEntry> ReadEntry(uint64_t offset);
  std::string_view DirectoryBytes(uint64_t offset, size_t size);

  ArchiveInput input_;
  CentralDirectory directory_;
  std::optional<ZipEntry> entry_;
  // A stretch of the directory, so that a walk reads it in blocks.
  std::string window_;
  uint64_t window_offset_ = 0;
};

}  // namespace qel::zip
