#include "files/handles/memory_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "files/handles/handle_table.h"

namespace qel::files {
namespace {

constexpr uint64_t kLargestSize = std::numeric_limits<uint32_t>::max();

}  // namespace

MemoryFile::MemoryFile(std::string_view name, uint32_t mode, std::shared_ptr<MemoryBuffer> buffer,
                       uint32_t size)
    : OpenFile(name, 0), buffer_(std::move(buffer)), mode_(mode), end_(size) {}

Outcome MemoryFile::Read(void* buffer, uint32_t size, uint32_t& count) {
  if (!Allows(QELF_READ)) return Outcome::Failed(FILE_READ_ERR, name_);
  const uint32_t available = std::min(size, end_ - cursor_);
  if (available == 0) return Outcome::Quiet();
  if (buffer == nullptr) return Outcome::Quiet(API_GPFAULT_ERR);
  std::memmove(buffer, buffer_->data() + cursor_, available);
  cursor_ += available;
  count = available;
  return Outcome::Quiet();
}

Outcome MemoryFile::Write(const void* data, uint32_t size, uint32_t& count) {
  if (!Allows(QELF_WRITE)) return Outcome::Failed(FILE_WRITE_ERR, name_);
  // A caller may copy from the file into itself.
  const MemoryBuffer::Pin source = buffer_->Holds(data) ? buffer_->pin() : nullptr;
  const uint64_t end = uint64_t{cursor_} + size;
  if ((data == nullptr && size != 0) || end > kLargestSize || !buffer_->Reserve(end)) {
    return Outcome::Quiet(API_GPFAULT_ERR);
  }
  if (size != 0) std::memmove(buffer_->data() + cursor_, data, size);
  cursor_ += size;
  end_ = std::max(end_, cursor_);
  count = size;
  return Outcome::Quiet();
}

Outcome MemoryFile::Seek(int64_t position, uint32_t origin) {
  if (origin > QEL_SEEK_END) return Outcome::Failed(FILE_SEEK_ERR, name_);
  const int64_t start = Absolute(0);
  const int64_t from = origin == QEL_SEEK_SET ? start : origin == QEL_SEEK_CUR ? cursor_ : end_;
  cursor_ = from + std::clamp(position, start - from, end_ - from);
  return Outcome::Quiet();
}

Outcome MemoryFile::Tell(uint64_t& position) {
  position = cursor_ - window_;
  return Outcome::Quiet();
}

Outcome MemoryFile::GetSize(uint64_t& size) {
  size = end_ - window_;
  return Outcome::Traced();
}

// A writer has no window.
Outcome MemoryFile::SetSize(int64_t size) {
  const uint64_t end = size == kSizeAtPosition ? cursor_ : size;
  if (!Allows(QELF_WRITE) || end > kLargestSize) return Outcome::Traced(FILE_WRITE_ERR);
  if (end > end_) {
    if (!buffer_->Reserve(end)) return Outcome::Traced(FILE_MEM_ERR);
    std::memset(buffer_->data() + end_, 0, end - end_);
  }
  end_ = end;
  cursor_ = std::min(cursor_, end_);
  return Outcome::Traced();
}

Outcome MemoryFile::OpenAtPosition(uint32_t mode, HQELFILE& handle) {
  if (mode != QELF_READ || !Allows(QELF_READ) || Allows(QELF_WRITE)) {
    return Outcome::Failed(FILE_NOT_IMPLEMENTED_ERR, Described(name_, mode));
  }
  handle = AddView(mode_, cursor_);
  if (handle != 0) return Outcome::Traced();
  return Outcome::Failed(FILE_OPEN_ERR, Described(name_, mode, ": Too many open files"));
}

Outcome MemoryFile::Close(HQELFILE handle) {
  open_ = false;
  lent_.reset();
  read_ahead().text = {};
  if (!OutlivesHandle()) FreeSlot(handle);
  return Outcome::Traced();
}

Outcome MemoryFile::Reopen(uint32_t mode, HQELFILE& handle) {
  if (open_) {
    handle = mode == QELF_READ ? AddView(kTemporaryReader, 0) : 0;
    return handle != 0 ? Outcome::Traced() : Outcome::Failed(FILE_OPEN_ERR, name_);
  }
  if ((mode & QELF_CREATE) != 0) end_ = 0;
  mode_ = (mode & QELF_WRITE) != 0 ? mode : QELF_READ;
  window_ = cursor_ = 0;
  open_ = true;
  view_ = false;
  return Outcome::Traced();
}

void MemoryFile::SetPermanent(bool permanent) {
  mode_ = permanent ? mode_ & ~QELF_TEMPORARY : mode_ | QELF_TEMPORARY;
}

std::span<char> MemoryFile::LendBytes() {
  if (!Allows(QELF_WRITE)) lent_ = buffer_->pin();
  return bytes();
}

// One slot is enough to keep a buffer, so a view stays behind only when no other would.
bool MemoryFile::OutlivesHandle() const {
  if (!IsPermanent() || ParseCallerBlock(name_)) return false;
  for (HQELFILE handle = 1; view_ && handle < kSlotCount; ++handle) {
    const MemoryFile* const other = FindMemoryFile(handle);
    if (other != nullptr && other != this && other->buffer_ == buffer_ && other->IsPermanent()) {
      return false;
    }
  }
  return true;
}

HQELFILE MemoryFile::AddView(uint32_t mode, uint32_t window) const {
  const HQELFILE handle = FindFreeQelSlot();
  if (handle == 0) return 0;
  auto view = std::make_unique<MemoryFile>(name_, mode, buffer_, end_);
  view->window_ = view->cursor_ = window;
  view->view_ = true;
  FillSlotWithMemory(handle, std::move(view));
  return handle;
}

}  // namespace qel::files
