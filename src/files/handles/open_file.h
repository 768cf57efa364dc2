// What a handle stands for: a disk file, a provider's stream or a memory file.
#pragma once

#include <qeldiag/files/file_api.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/handles/outcome.h"

namespace qel::files {

// The size that stands for the current position.
inline constexpr int64_t kSizeAtPosition = -1;

// Text that was read beyond the last line.
struct ReadAhead {
  using Piece = std::array<char, 256>;

  Piece piece;
  std::string_view text;  // A part of the piece.
};

// Positions and sizes count from the handle's window: the offset in the whole file at which it was
// opened.
class OpenFile {
 public:
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  virtual ~OpenFile() = default;

  // As the caller gave it.
  const std::string& name() const { return name_; }
  ReadAhead& read_ahead() { return read_ahead_; }

  // The counts start out as 0.
  virtual Outcome Read(void* buffer, uint32_t size, uint32_t& count) = 0;
  // A read of all `size` bytes that needs no system call, and so cannot fail; false, with nothing
  // done, when the read must go through Read.
  virtual bool ReadBuffered(void* /*buffer*/, uint32_t /*size*/) { return false; }
  virtual Outcome Write(const void* data, uint32_t size, uint32_t& count) = 0;
  virtual Outcome Seek(int64_t position, uint32_t origin) = 0;
  virtual Outcome Tell(uint64_t& position) = 0;
  virtual Outcome GetSize(uint64_t& size) = 0;
  virtual Outcome SetSize(int64_t size) = 0;
  virtual Outcome Commit() = 0;
  virtual Outcome OpenAtPosition(uint32_t mode, HQELFILE& handle) = 0;
  // Gives up the handle's slot, which ends this object's life.
  virtual Outcome Close(HQELFILE handle) = 0;

  virtual void FlushAtExit() {}

 protected:
  OpenFile(std::string_view name, uint64_t window) : name_(name), window_(window) {}

  // Counts from the start of the whole file. A sum that is too large comes out negative.
  int64_t Absolute(int64_t position) const { return static_cast<int64_t>(window_ + position); }

  const std::string name_;
  uint64_t window_;

 private:
  ReadAhead read_ahead_;
};

// "name (detail)", the form of most recorded texts.
inline std::string Described(std::string_view name, std::string_view detail) {
  return std::string(name).append(" (").append(detail).append(")");
}

inline std::string Described(std::string_view name, uint32_t mode, std::string_view reason = {}) {
  return Described(name, std::to_string(static_cast<int32_t>(mode)).append(reason));
}

}  // namespace qel::files
