// The records at the end of an archive, which say where its central directory lies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "files/zip/zip_records.h"

namespace qel::zip {

struct CentralDirectory {
  uint64_t position() const { return prefix + offset; }

  uint64_t prefix = 0;  // The bytes before the archive proper, from which all its offsets count.
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;  // The archive's own claim.
  std::string comment;
};

// Fills all of `bytes` from that position of the file, or fails.
using ReadAt = std::function<bool(uint64_t position, std::span<char> bytes)>;

// Nothing if the file is no single-disk archive or cannot be read. What is found lies inside the
// file.
std::optional<CentralDirectory> FindCentralDirectory(uint64_t file_size, const ReadAt& read_at);

// All that follows the directory's last record.
std::string EncodeEndRecords(const CentralDirectory& directory, SignatureCase letters);

}  // namespace qel::zip
