/*
 * Serves an archive's bytes by position. Open learns the size by seeking to the end, and ReadAt
 * checks requests against it, seeking only when one does not continue the last good read.
 */
#include "files/zip/archive_input.h"

#include <utility>

namespace qel::zip {

bool ArchiveInput::Open(const char* name) {
  return file_.Open(name) == QEL_OK && kQelSeek(file_.get(), 0, QEL_SEEK_END) == QEL_OK &&
         kQelTell(file_.get(), &size_) == QEL_OK;
}

bool ArchiveInput::ReadAt(uint64_t position, std::span<char> bytes) {
  if (position > size_ || bytes.size() > size_ - position) return false;
  // Emptied before anything can fail, so after a bad seek or read the next call seeks again.
  if (std::exchange(position_, std::nullopt) != position &&
      kQelSeek(file_.get(), static_cast<int64_t>(position), QEL_SEEK_SET) != QEL_OK) {
    return false;
  }
  // A provider may deliver less than it was asked for.
  std::string_view piece;
  for (std::span rest = bytes; !rest.empty(); rest = rest.subspan(piece.size())) {
    if (file_.Read(rest, piece) != QEL_OK || piece.empty()) return false;
  }
  position_ = position + bytes.size();
  return true;
}

}  // namespace qel::zip
