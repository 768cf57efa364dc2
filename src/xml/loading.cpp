#include <qeldiag/xml/loading.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "files/read_handle.h"
#include "runtime/text/transcode.h"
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

QELERR LoadUtf8(const ReadHandle& file, std::string_view head, Extent extent, buff_of<char>& text) {
  // A file that tells its size is read straight into the text.
  if (text.reserve_add(head.size() + (extent.sized ? extent.left : 0)) == nullptr) {
    return MEM_NOTENOUGH_ERR;
  }
  text.add(head.data(), head.size());
  std::array<char, kBlockUnits> block;
  for (;;) {
    std::string_view piece;
    char* const room = extent.sized ? text.str() + text.size() : block.data();
    const QELERR result =
        Read(file, {room, extent.sized ? extent.left : block.size()}, extent, piece);
    char* const target = extent.sized ? room : text.reserve_add(piece.size());
    if (target == nullptr) return MEM_NOTENOUGH_ERR;
    if (target != piece.data()) piece.copy(target, piece.size());
    text.added(piece.size());
    if (result < 0) return result;
    if (piece.empty()) return Ended(extent);
  }
}

QELERR LoadUtf16(const ReadHandle& file, std::string_view head, Extent extent, Encoding encoding,
                 buff_of<char>& text) {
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
    text.added(utf::Transcode(block, target).target);

    const size_t used = block.size() * sizeof(char16_t);
    waiting = filled - used;
    std::char_traits<char>::move(bytes.data(), bytes.data() + used, waiting);
  }
  return Ended(extent);
}

QELERR LoadOpenFile(const ReadHandle& file, buff_of<char>& text) {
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
  return encoding.unit_size == 1 ? LoadUtf8(file, head, extent, text)
                                 : LoadUtf16(file, head, extent, encoding, text);
}

}  // namespace
}  // namespace qel::xml

QELERR XML_LoadFileAsUtf8(buff_of<char>& text, const char* file_name) {
  qel::ReadHandle file;
  QELERR result = file.Open(file_name);
  text.reset();  // Only now: the name may lie in it.
  if (result >= 0) result = qel::xml::LoadOpenFile(file, text);
  return result < 0 ? result : file.Close();
}
