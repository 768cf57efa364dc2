// Reading text line by line. A reader is for one thread at a time.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

template <class T>
class buff_of;

// Reads lines from a stream, a handle or a block of memory, none of which it owns or closes.
//
// It finds the encoding by itself: UTF-8 or little-endian UTF-16 from a byte order mark, which is
// skipped; else from the first 512-byte block that is not plain ASCII (a block of memory is judged
// as a whole), which may also turn out to be in the ANSI code page. It reads ahead, and a failed
// read is the end of the data. A copy goes on from the same place, on the same source.
class QEL_API file_buffer {
 public:
  file_buffer() = default;
  file_buffer(std::FILE* stream) : stream_(stream) {}
  file_buffer(HQELFILE handle) : handle_(handle) {}

  // These start afresh on another source. set_buff tells whether the block is UTF-8 or UTF-16, as
  // opposed to empty, ASCII or ANSI.
  void set_to(std::FILE* stream);
  void set_to(HQELFILE handle);
  bool set_buff(const char* block, size_t size);

  // `line` becomes the next line, with its LF and without any CR. The result is its length: 0 when
  // there is no more, at least until the source grows. A line that can grow no further in memory
  // ends there, without its LF, and the next one goes on from that place.
  size_t getline(buff_of<char>& line);
  size_t wgetline(buff_of<char16_t>& line);

 private:
  static constexpr size_t FBSIZE = 512;

  enum class Encoding : uint32_t { kUnknown, kAsciiSoFar, kUtf8, kUtf16, kAnsi };

  const char* data() const { return block_ != nullptr ? block_ : buffer_; }
  bool fillup(size_t wanted);
  void detect_cp();
  void ReadUnits(buff_of<char>& line);
  void ReadUnits(buff_of<char16_t>& line);

  char buffer_[FBSIZE] = {};
  const char* block_ = nullptr;  // The caller's; null while `buffer_` is read.
  size_t filled_ = 0;
  size_t usable_ = 0;  // The rest may be the start of a character, and waits for the next block.
  size_t position_ = 0;
  std::FILE* stream_ = nullptr;
  HQELFILE handle_ = 0;
  Encoding encoding_ = Encoding::kUnknown;
  bool last_block_ = false;
};

// `line` becomes the stream's next line, byte for byte: with any NULs and its LF, but without the
// CRs before that. The result is its length, 0 at the end. As in file_buffer, a line that can grow
// no further in memory ends there.
QEL_API size_t fgetline_r(buff_of<char>& line, std::FILE* stream);
