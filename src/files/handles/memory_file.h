// A handle on a memory buffer. All of it is for holders of the table's lock.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "files/handles/memory_buffer.h"
#include "files/handles/open_file.h"

namespace qel::files {

// A file that is gone with its handle.
inline constexpr uint32_t kTemporaryReader = QELF_READ | QELF_TEMPORARY;

// A closed one may keep its slot, and so its name and its buffer, for a later open.
class MemoryFile final : public OpenFile {
 public:
  MemoryFile(std::string_view name, uint32_t mode, std::shared_ptr<MemoryBuffer> buffer,
             uint32_t size);

  Outcome Read(void* buffer, uint32_t size, uint32_t& count) override;
  Outcome Write(const void* data, uint32_t size, uint32_t& count) override;
  Outcome Seek(int64_t position, uint32_t origin) override;
  Outcome Tell(uint64_t& position) override;
  Outcome GetSize(uint64_t& size) override;
  Outcome SetSize(int64_t size) override;
  Outcome Commit() override { return Outcome::Traced(); }
  Outcome OpenAtPosition(uint32_t mode, HQELFILE& handle) override;
  Outcome Close(HQELFILE handle) override;

  // Opens the name again. `handle` is this file's, and becomes that of a view while it is open.
  Outcome Reopen(uint32_t mode, HQELFILE& handle);

  bool is_open() const { return open_; }
  // Joined a buffer that another handle had opened.
  bool is_view() const { return view_; }
  void SetPermanent(bool permanent);

  // From the start of the buffer, whatever the window.
  std::span<char> bytes() const { return {buffer_->data(), end_}; }
  // The same; for a reader they then stay valid until it asks again or closes.
  std::span<char> LendBytes();
  MemoryBuffer& buffer() const { return *buffer_; }

 private:
  bool Allows(uint32_t bits) const { return (mode_ & bits) != 0; }
  bool IsPermanent() const { return Allows(QELF_CREATE) || !Allows(QELF_TEMPORARY); }
  bool OutlivesHandle() const;
  HQELFILE AddView(uint32_t mode, uint32_t window) const;

  const std::shared_ptr<MemoryBuffer> buffer_;
  MemoryBuffer::Pin lent_;
  uint32_t mode_;
  bool open_ = true;
  bool view_ = false;
  // Offsets into the buffer: window_ <= cursor_ <= end_.
  uint32_t cursor_ = 0;
  uint32_t end_;
};

// The slot that answers for the name, or 0. Views may be out of date, so they come last.
HQELFILE FindQelSlotByName(std::string_view name);

struct CallerBlock {
  uint64_t address;
  uint32_t length;
};

// What "*<address>,<length>" says; nothing for any other name.
std::optional<CallerBlock> ParseCallerBlock(std::string_view name);

// These three take the lock themselves.

// Opens a name that begins with '*'.
Outcome OpenMemoryName(std::string_view name, uint32_t mode, HQELFILE& handle);
// Opens a "zip:" or "gzip:" name for reading.
Outcome OpenMember(std::string_view name, const char* password, HQELFILE& handle);
// Frees every slot of the name. With `hand_over` the caller gets the buffer, else it is freed too.
std::span<char> RemoveMemoryName(std::string_view name, bool hand_over);

}  // namespace qel::files
