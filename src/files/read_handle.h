#pragma once

#include <qeldiag/files/file_api.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/file.h"

namespace qel {

// A file that the library itself reads through the handle API, and that closes itself.
class ReadHandle {
 public:
  ReadHandle() = default;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle() {
    if (handle_ != 0) kQelClose(handle_);
  }

  // Once for each object.
  QELERR Open(const char* name) { return kQelOpenU8(name, QELF_READ, &handle_, nullptr); }

  // For a caller who wants the result.
  QELERR Close() { return kQelClose(std::exchange(handle_, 0)); }

  // `piece` becomes the part of `buffer` that was filled; it is empty at the end of the file.
  QELERR Read(std::span<char> buffer, std::string_view& piece) const {
    uint32_t count = 0;
    const QELERR result = kQelRead(handle_, buffer.data(), buffer.size(), &count);
    piece = {buffer.data(), count};
    return result;
  }

  // How much a read from the start to the end takes at most, as platform::File::SizeToRead says,
  // with `unsized` for a file that tells no size.
  uint64_t SizeToRead(uint64_t unsized = platform::kMostUnsizedBytes) const {
    uint64_t size = 0;
    return kQelGetFileSize(handle_, &size) == QEL_OK && size != 0 ? size : unsized;
  }

  HQELFILE get() const { return handle_; }

 private:
  HQELFILE handle_ = 0;
};

}  // namespace qel
