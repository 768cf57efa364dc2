/*
 * Puts one 8192-byte buffer in front of a File and lets it serve reading and writing in turn. A
 * read first flushes pending bytes and a write first discards what was read ahead, so the two uses
 * never share the buffer. Flush is the way out for buffered bytes, and Seek, Size, Resize and
 * Close go through it before they act on the file.
 */
#include "platform/buffered_file.h"

#include <cstring>
#include <memory>

#include "platform/process.h"

namespace qel::platform {

Result<BufferedFile> BufferedFile::Open(std::string_view path, const OpenOptions& options) {
  Result<File> file = File::Open(path, options);
  if (!file.ok()) return file.status();
  return BufferedFile(std::move(*file), options);
}

BufferedFile::BufferedFile(File file, const OpenOptions& options)
    : file_(std::move(file)), access_(options.access), append_(options.append) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    // The destructor runs FlushOwn, so this file's pending bytes are written before its members
    // are replaced.
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

Transfer BufferedFile::Read(void* buffer, size_t size) {
  if (access_ == Access::kWrite) return {0, Status(EBADF)};
  if (const Status flushed = Flush(); !flushed.ok()) return {0, flushed};
  char* const target = static_cast<char*>(buffer);
  const size_t taken = TakeReadAhead(target, size);
  const size_t missing = size - taken;
  if (missing == 0) return {size};

  // Reading ahead in a pipe would wait for bytes that nobody has asked for.
  if (missing >= kBufferSize || !file_.is_seekable() || !HasBuffer()) {
    // TakeReadAhead has already advanced position_, so this continues right after the bytes it
    // delivered.
    const Transfer read = ReadThrough(target + taken, missing);
    position_ += read.count;
    return {taken + read.count, read.status};
  }
  // Bytes are still missing, so nothing is left ahead and the buffer may be refilled. With 30
  // bytes ahead and 100 wanted, a full refill supplies 70 and keeps 8122.
  const Transfer read = ReadThrough(buffer_.get(), kBufferSize);
  read_ahead_ = {buffer_.get(), read.count};
  const size_t count = taken + TakeReadAhead(target + taken, missing);
  return {count, count == size ? Status() : read.status};
}

Transfer BufferedFile::Write(const void* data, size_t size) {
  if (access_ == Access::kRead) return {0, Status(EBADF)};
  if (size == 0) return {};
  read_ahead_ = {};
  // With 8000 bytes pending, 200 more exceed the 192 that are free, so the buffer is emptied
  // first.
  if (size > kBufferSize - unwritten_) {
    if (const Status flushed = Flush(); !flushed.ok()) return {0, flushed};
  }
  if (append_ && unwritten_ == 0 && file_.is_seekable()) {
    if (const Status moved = Seek(0, Origin::kEnd); !moved.ok()) return {0, moved};
  }

  // Nothing is pending on this path: so large a write has forced the flush above, and without a
  // buffer no bytes were held. Writing directly therefore keeps the order.
  if (size >= kBufferSize || !HasBuffer()) {
    const Transfer written = WriteThrough(position_, data, size);
    position_ += written.count;
    return written;
  }
  if (unwritten_ == 0) writer_ = CurrentProcessId();
  std::memcpy(buffer_.get() + unwritten_, data, size);
  unwritten_ += size;
  position_ += size;
  return {size};
}

Status BufferedFile::Seek(int64_t offset, Origin origin) {
  if (!file_.is_seekable()) return Status(ESPIPE);
  if (const Status flushed = Flush(); !flushed.ok()) return flushed;
  Result<uint64_t> base = origin == Origin::kCurrent ? position_ : 0;
  if (origin == Origin::kEnd) base = file_.Size();
  if (!base.ok()) return base.status();
  int64_t target;
  // The sum is checked as a signed 64-bit value: from position 10, an offset of -11 gives -1 and
  // is refused. The position changes only after every check.
  if (__builtin_add_overflow(*base, offset, &target) || target < 0) return Status(EINVAL);
  read_ahead_ = {};
  position_ = target;
  return {};
}

Result<uint64_t> BufferedFile::Size() {
  if (const Status flushed = Flush(); !flushed.ok()) return flushed;
  return file_.Size();
}

Status BufferedFile::Resize(uint64_t size) {
  read_ahead_ = {};
  // Bytes that are about to be cut off need not be written, which is the way out of a full disk.
  const Status flushed = Flush();
  // The difference is where the pending bytes start. With position 9000 and 1000 pending they
  // start at 8000: after a failed flush, resizing to 8000 goes on, but 8500 would keep some of
  // them and fails.
  if (!flushed.ok() && position_ - unwritten_ < size) return flushed;
  const Status resized = file_.Resize(size);
  if (resized.ok()) unwritten_ = 0;
  return resized;
}

// After a partial write the rest moves to the front, so position_ - unwritten_ again names the
// first pending byte and a later call resumes there.
Status BufferedFile::Flush() {
  if (unwritten_ == 0) return {};
  const Transfer written = WriteThrough(position_ - unwritten_, buffer_.get(), unwritten_);
  unwritten_ -= written.count;
  std::memmove(buffer_.get(), buffer_.get() + written.count, unwritten_);
  return written.status;
}

void BufferedFile::FlushOwn() {
  if (file_.is_open() && unwritten_ != 0 && writer_ == CurrentProcessId()) (void)Flush();
}

Status BufferedFile::Close() {
  if (!file_.is_open()) return {};
  const Status flushed = Flush();
  read_ahead_ = {};
  unwritten_ = 0;
  buffer_.reset();
  const Status closed = file_.Close();
  return flushed.ok() ? closed : flushed;
}

// Without memory for a buffer the file is merely slower.
bool BufferedFile::HasBuffer() {
  if (!buffer_ && file_.is_open()) buffer_.reset(static_cast<char*>(Allocate(kBufferSize)));
  return buffer_ != nullptr;
}

size_t BufferedFile::TakeReadAhead(char* buffer, size_t size) {
  const size_t count = read_ahead_.copy(buffer, size);
  read_ahead_.remove_prefix(count);
  position_ += count;
  return count;
}

Transfer BufferedFile::ReadThrough(void* buffer, size_t size) {
  return file_.is_seekable() ? file_.ReadAt(position_, buffer, size) : file_.Read(buffer, size);
}

Transfer BufferedFile::WriteThrough(uint64_t offset, const void* data, size_t size) {
  return file_.is_seekable() ? file_.WriteAt(offset, data, size) : file_.Write(data, size);
}

}  // namespace qel::platform
