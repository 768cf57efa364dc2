#include <qeldiag/files/line_reader.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/byte_order.h"
#include "platform/code_page.h"
#include "runtime/text/transcode.h"

namespace qel {
namespace {

// So many control bytes in a block without a CR LF are taken for the high bytes of UTF-16.
constexpr int kSuspiciousControls = 6;

constexpr bool IsControl(char byte) { return CodeOf(byte) < ' ' && (byte < '\b' || byte > '\r'); }

bool IsPlainAscii(std::string_view bytes) {
  return std::ranges::all_of(bytes, [](char byte) { return IsAscii(byte) && !IsControl(byte); });
}

bool LooksWide(std::string_view bytes) {
  return bytes.find('\0') != bytes.npos ||
         (std::ranges::count_if(bytes, IsControl) >= kSuspiciousControls &&
          bytes.find("\r\n") == bytes.npos);
}

// How many of the last bytes may be the start of a UTF-8 sequence that goes on beyond them.
size_t UnfinishedTail(std::string_view bytes, bool first_block) {
  const auto from_end = [&](size_t n) { return CodeOf(bytes[bytes.size() - n]); };
  if (from_end(1) < 0x80) return 0;
  if (from_end(1) >= 0xC2 || bytes.size() == 1) return 1;
  // Two bytes alone are too little to call a text UTF-8.
  if (from_end(2) >= 0xE0 || (bytes.size() == 2 && first_block)) return 2;
  return bytes.size() > 2 && from_end(3) >= 0xF0 ? 3 : 0;
}

// NULs are converted too: a line that begins with one must not read as the end of the data.
template <class T>
size_t Convert(const buff_of<T>& from, buff_of<utf::Other<T>>& to) {
  const std::basic_string_view<T> text(from.str(), from.size());
  to.reset();
  const size_t length = utf::Measure(text, utf::Illegal::kIgnore);
  if (auto* room = to.reserve_add(length)) to.added(utf::Transcode(text, room, length).target);
  return to.size();
}

void ConvertFromAnsi(buff_of<char>& line) {
  buff_of<char16_t> wide(line.size());
  for (const char byte : std::string_view(line.str(), line.size())) {
    wide.add(platform::FromAnsi(byte), 1);
  }
  Convert(wide, line);
}

}  // namespace
}  // namespace qel

void file_buffer::set_to(std::FILE* stream) { *this = file_buffer(stream); }

void file_buffer::set_to(HQELFILE handle) { *this = file_buffer(handle); }

bool file_buffer::set_buff(const char* block, size_t size) {
  *this = file_buffer();
  if (block == nullptr || size == 0) return false;
  block_ = block;
  filled_ = usable_ = size;
  last_block_ = true;
  detect_cp();
  return encoding_ == Encoding::kUtf8 || encoding_ == Encoding::kUtf16;
}

size_t file_buffer::getline(buff_of<char>& line) {
  line.reset();
  if (!fillup(1)) return 0;
  if (encoding_ == Encoding::kUtf16) {
    buff_of<char16_t> wide;
    ReadUnits(wide);
    return qel::Convert(wide, line);
  }
  ReadUnits(line);
  if (encoding_ == Encoding::kAnsi) qel::ConvertFromAnsi(line);
  return line.size();
}

size_t file_buffer::wgetline(buff_of<char16_t>& line) {
  line.reset();
  if (!fillup(1)) return 0;
  if (encoding_ == Encoding::kUtf16) {
    ReadUnits(line);
    return line.size();
  }
  buff_of<char> narrow;
  getline(narrow);
  return qel::Convert(narrow, line);
}

// Tells whether `wanted` bytes are there to be taken.
bool file_buffer::fillup(size_t wanted) {
  if (usable_ - position_ >= wanted) return true;
  if (block_ != nullptr) return false;

  const size_t kept = filled_ - position_;
  std::memmove(buffer_, buffer_ + position_, kept);
  uint32_t count = 0;
  if (stream_ != nullptr) {
    // The stream may have grown since its end was met.
    if (std::feof(stream_)) std::clearerr(stream_);
    count = std::fread(buffer_ + kept, 1, FBSIZE - kept, stream_);
  } else if (handle_ != 0 && kQelRead(handle_, buffer_ + kept, FBSIZE - kept, &count) != QEL_OK) {
    count = 0;
  }
  filled_ = usable_ = kept + count;
  position_ = 0;
  last_block_ = filled_ < FBSIZE;
  if (filled_ != 0 && encoding_ <= Encoding::kAsciiSoFar) detect_cp();
  return usable_ - position_ >= wanted;
}

void file_buffer::detect_cp() {
  using namespace qel;
  const std::string_view block(data(), filled_);
  const bool first = encoding_ == Encoding::kUnknown;
  if (first && (block.starts_with(utf::kUtf16Mark) || block.starts_with(utf::kUtf8Mark))) {
    const bool wide = block.starts_with(utf::kUtf16Mark);
    encoding_ = wide ? Encoding::kUtf16 : Encoding::kUtf8;
    position_ = (wide ? utf::kUtf16Mark : utf::kUtf8Mark).size();
    return;
  }

  const size_t unfinished = UnfinishedTail(block, first);
  const std::string_view judged = block.substr(0, filled_ - (last_block_ ? 0 : unfinished));
  if (IsPlainAscii(judged)) {
    encoding_ = Encoding::kAsciiSoFar;
    usable_ = judged.size();
  } else if (LooksWide(judged)) {
    encoding_ = first ? Encoding::kUtf16 : Encoding::kAnsi;
  } else {
    const bool cut_short = last_block_ && unfinished != 0;
    encoding_ = !cut_short && utf::IsValid(judged) ? Encoding::kUtf8 : Encoding::kAnsi;
  }
}

// A line that can grow no further ends there, so that a source that never ends one, such as a
// device or a pipe whose writer never stops, does not keep the reader for ever.
void file_buffer::ReadUnits(buff_of<char>& line) {
  while (fillup(1)) {
    const char* start = data() + position_;
    const char* end = data() + usable_;
    const char* stop = std::find_if(start, end, [](char c) { return c == '\n' || c == '\r'; });
    const bool ended = stop != end && *stop == '\n';
    const size_t wanted = stop - start + (ended ? 1 : 0);
    const size_t before = line.size();
    line.add(start, wanted);
    if (const size_t taken = line.size() - before; taken != wanted) {
      position_ += taken;
      return;
    }
    position_ += stop - start + (stop != end ? 1 : 0);
    if (ended) return;
  }
}

void file_buffer::ReadUnits(buff_of<char16_t>& line) {
  while (fillup(sizeof(char16_t))) {
    const auto unit = qel::platform::LoadLittle<char16_t>(data() + position_);
    position_ += sizeof unit;
    const size_t wanted = line.size() + 1;
    if (unit != u'\r') line.add(unit, 1);
    if (unit != u'\r' && line.size() != wanted) {
      position_ -= sizeof unit;
      return;
    }
    if (unit == u'\n') return;
  }
}

size_t fgetline_r(buff_of<char>& line, std::FILE* stream) {
  line.reset();
  if (stream == nullptr) return 0;
  for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
    if (c == '\n') {
      while (line.size() != 0 && line.str()[line.size() - 1] == '\r') line.remove(1);
    }
    const size_t wanted = line.size() + 1;
    line.add(static_cast<char>(c), 1);
    // As in file_buffer, a line that can grow no further ends there.
    if (line.size() != wanted) {
      std::ungetc(c, stream);
      break;
    }
    if (c == '\n') break;
  }
  return line.size();
}
