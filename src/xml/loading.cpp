#include <qeldiag/xml/loading.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "files/read_handle.h"
#include "runtime/text/buffer_fill.h"
#include "runtime/text/transcode.h"
#include "xml/document_file.h"
#include "xml/encoding.h"

namespace qel::xml {
namespace {

constexpr size_t kBlockUnits = 4096;
constexpr size_t kMostBytesPerUnit = 3;

// The bytes of the file after the head that was read to detect the encoding. A file is read up to
// the size it had at the start (see ReadHandle::SizeToRead); one that tells no size is read to its
// end, and refused beyond the limit.
struct Extent {
  uint64_t left;
  bool sized;
};

constexpr uint64_t kLargestRead = uint64_t{1} << 30;

QELERR Read(const ReadHandle& file, std::span<char> room, Extent& extent, std::string_view& piece) {
  const uint64_t wanted = std::min({uint64_t{room.size()}, extent.left, kLargestRead});
  if (wanted == 0) {
    piece = {};
    return QEL_OK;
  }
  const QELERR result = file.Read(room.first(wanted), piece);
  extent.left -= piece.size();
  return result;
}

QELERR Ended(const Extent& extent) {
  return extent.sized || extent.left > 0 ? QEL_OK : FILE_TOOLARGE_ERR;
}

// A reader closes a document off with a few characters more, which then fit without growth.
constexpr size_t kRoomToCloseOff = 64;
// A file that tells its size is read in pieces that are still in the cache as they are searched.
constexpr uint64_t kSizedPiece = uint64_t{128} << 10;

// Where the text's first zero byte lies, which ends a document: looked for as the text comes in.
class FirstZero {
 public:
  // `piece` starts `offset` characters into the text.
  void Search(std::string_view piece, size_t offset) {
    if (found_ != std::string_view::npos) return;
    if (const size_t at = piece.find('\0'); at != piece.npos) found_ = offset + at;
  }
  size_t found() const { return found_; }

 private:
  size_t found_ = std::string_view::npos;
};

// Straight into the text, whose room is not cleared first, since the file overwrites it.
QELERR LoadSizedUtf8(const ReadHandle& file, std::string_view head, Extent extent,
                     buff_of<char>& text, FirstZero& zero) {
  QELERR result = QEL_OK;
  const size_t start = text.size();
  const auto read = [&](char* room) noexcept {
    size_t filled = head.copy(room, head.size());
    zero.Search({room, filled}, start);
    for (;;) {
      std::string_view piece;
      result = Read(file, {room + filled, std::min(extent.left, kSizedPiece)}, extent, piece);
      if (piece.data() != room + filled) piece.copy(room + filled, piece.size());
      zero.Search({room + filled, piece.size()}, start + filled);
      filled += piece.size();
      if (result < 0 || piece.empty()) return filled;
    }
  };
  if (!qel::BufferFill::Append(text, head.size() + extent.left + kRoomToCloseOff, read)) {
    return MEM_NOTENOUGH_ERR;
  }
  return result < 0 ? result : Ended(extent);
}

QELERR LoadUtf8(const ReadHandle& file, std::string_view head, Extent extent, buff_of<char>& text,
                FirstZero& zero) {
  if (extent.sized) return LoadSizedUtf8(file, head, extent, text, zero);
  zero.Search(head, text.size());
  if (text.reserve_add(head.size()) == nullptr) return MEM_NOTENOUGH_ERR;
  text.add(head.data(), head.size());
  std::array<char, kBlockUnits> block;
  for (;;) {
    std::string_view piece;
    const QELERR result = Read(file, block, extent, piece);
    char* const target = text.reserve_add(piece.size());
    if (target == nullptr) return MEM_NOTENOUGH_ERR;
    zero.Search(piece, text.size());
    piece.copy(target, piece.size());
    text.added(piece.size());
    if (result < 0) return result;
    if (piece.empty()) return Ended(extent);
  }
}

QELERR LoadUtf16(const ReadHandle& file, std::string_view head, Extent extent, Encoding encoding,
                 buff_of<char>& text, FirstZero& zero) {
  if (text.reserve_add((head.size() + (extent.sized ? extent.left : 0)) / sizeof(char16_t)) ==
      nullptr) {
    return MEM_NOTENOUGH_ERR;
  }
  std::array<char, kBlockUnits * sizeof(char16_t)> bytes;
  std::array<char16_t, kBlockUnits> units;
  // Half a unit or half a surrogate pair waits at the start of `bytes` for the next read.
  size_t waiting = head.copy(bytes.data(), head.size());
  for (bool at_end = false; !at_end;) {
    std::string_view piece;
    const QELERR result = Read(file, std::span(bytes).subspan(waiting), extent, piece);
    if (result < 0) return result;
    at_end = piece.empty();
    const size_t filled = waiting + piece.size();

    std::u16string_view block(units.data(), filled / sizeof(char16_t));
    for (size_t i = 0; i < block.size(); ++i) {
      units[i] = encoding.UnitAt(&bytes[i * sizeof(char16_t)]);
    }
    if (!at_end) block = utf::WithoutSplitEnd(block);
    char* const target = text.reserve_add(block.size() * kMostBytesPerUnit);
    if (target == nullptr) return MEM_NOTENOUGH_ERR;
    const size_t written = utf::Transcode(block, target).target;
    zero.Search({target, written}, text.size());
    text.added(written);

    const size_t used = block.size() * sizeof(char16_t);
    waiting = filled - used;
    std::char_traits<char>::move(bytes.data(), bytes.data() + used, waiting);
  }
  return Ended(extent);
}

QELERR LoadOpenFile(const ReadHandle& file, buff_of<char>& text, FirstZero& zero) {
  // A pipe tells no size at all.
  uint64_t size = 0;
  if (kQelGetFileSize(file.get(), &size) < 0) size = 0;
  std::array<char, utf::kUtf8Mark.size()> first_bytes;
  std::string_view head;
  if (const QELERR result = file.Read(first_bytes, head); result < 0) return result;
  // One beyond the limit tells a file that is too large from one that just fits.
  const Extent extent = size != 0 ? Extent{size - std::min<uint64_t>(size, head.size()), true}
                                  : Extent{platform::kMostUnsizedBytes + 1 - head.size(), false};

  const Encoding encoding = DetectEncoding(head);
  head.remove_prefix(encoding.mark_size);
  return encoding.unit_size == 1 ? LoadUtf8(file, head, extent, text, zero)
                                 : LoadUtf16(file, head, extent, encoding, text, zero);
}

QELERR LoadFile(buff_of<char>& text, const char* file_name, FirstZero& zero) {
  qel::ReadHandle file;
  QELERR result = file.Open(file_name);
  text.reset();  // Only now: the name may lie in it.
  if (result >= 0) result = LoadOpenFile(file, text, zero);
  return result < 0 ? result : file.Close();
}

}  // namespace

QELERR LoadDocument(buff_of<char>& text, const char* file_name) {
  FirstZero zero;
  const QELERR result = LoadFile(text, file_name, zero);
  if (zero.found() < text.size()) text.resize(zero.found());
  return result;
}

}  // namespace qel::xml

QELERR XML_LoadFileAsUtf8(buff_of<char>& text, const char* file_name) {
  qel::xml::FirstZero ignored;
  return qel::xml::LoadFile(text, file_name, ignored);
}
