#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/file.h"
#include "platform/heap.h"

namespace qel::platform {

enum class Origin { kStart, kCurrent, kEnd };

// A file with a position and a buffer, for one thread at a time. Reads and writes may alternate
// freely, and large ones bypass the buffer.
//
// Bytes that Write has accepted are never dropped in silence: while they cannot be written, every
// operation that needs them written fails, and so does Close.
class BufferedFile {
 public:
  static Result<BufferedFile> Open(std::string_view path, const OpenOptions& options = {});

  BufferedFile(BufferedFile&& other) noexcept = default;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  ~BufferedFile() { FlushOwn(); }

  // EBADF when the file is not open for that.
  Transfer Read(void* buffer, size_t size);
  // Only from the bytes read ahead, when they hold all of a read that is not empty; false, with
  // nothing done, for any other. Most small reads end here, so it is inline.
  bool ReadAhead(void* buffer, size_t size) {
    if (size == 0 || size > read_ahead_.size()) return false;
    std::memcpy(buffer, read_ahead_.data(), size);
    read_ahead_.remove_prefix(size);
    position_ += size;
    return true;
  }
  Transfer Write(const void* data, size_t size);
  Transfer Write(std::string_view text) { return Write(text.data(), text.size()); }

  uint64_t position() const { return position_; }
  // Flushes and forgets what was read ahead. A position beyond the end is fine; one before the
  // start is EINVAL.
  Status Seek(int64_t offset, Origin origin = Origin::kStart);

  Result<uint64_t> Size();
  // The position stays.
  Status Resize(uint64_t size);

  // Hands what was written to the system; file().Sync() then takes it to the medium.
  Status Flush();
  // For those who clean up: a forked child leaves the bytes that it inherited to its parent.
  void FlushOwn();
  // The file is closed even when this fails.
  Status Close();

  // For locks, status and Sync.
  const File& file() const { return file_; }

 private:
  static constexpr size_t kBufferSize = 8192;

  BufferedFile(File file, const OpenOptions& options);

  bool HasBuffer();
  size_t TakeReadAhead(char* buffer, size_t size);
  Transfer ReadThrough(void* buffer, size_t size);
  Transfer WriteThrough(uint64_t offset, const void* data, size_t size);

  File file_;
  Access access_;
  bool append_;
  uint64_t position_ = 0;

  // The buffer holds either bytes read ahead, which follow the position, or unwritten bytes, which
  // precede it.
  HeapPtr<char> buffer_;
  std::string_view read_ahead_;
  size_t unwritten_ = 0;
  uint32_t writer_ = 0;  // The process that put the first of them there.
};

}  // namespace qel::platform
