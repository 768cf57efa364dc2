#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "files/read_handle.h"

namespace qel::zip {

// The bytes of an archive, by position. They come through the handle API, so the archive may be on
// disk, in memory, a provider's stream or a member of another archive.
class ArchiveInput {
 public:
  // How much of a member or of the directory is read at a time.
  static constexpr size_t kBlockSize = 16384;

  [[nodiscard]] bool Open(const char* name);

  uint64_t size() const { return size_; }

  // Fills all of `bytes`, or fails. Any position may be asked for.
  [[nodiscard]] bool ReadAt(uint64_t position, std::span<char> bytes);

 private:
  ReadHandle file_;
  uint64_t size_ = 0;
  std::optional<uint64_t> position_;  // Known after a good read; reading on then needs no seek.
};

}  // namespace qel::zip
