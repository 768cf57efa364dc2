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

// Both go on after `head`, which was read to detect the encoding, and read to the end of the file.
// `size` is only a first guess, with `head` in it: a file of /proc tells 0, and others grow.

QELERR LoadUtf8(const ReadHandle& file, std::string_view head, uint64_t size, buff_of<char>& text) {
  if (text.reserve_add(size) == nullptr) return MEM_NOTENOUGH_ERR;
  text.add(head.data(), head.size());
  while (text.size() < size) {
    std::string_view piece;
    const QELERR result = file.Read({text.str() + text.size(), size - text.size()}, piece);
    text.added(piece.size());
    if (result < 0) return result;
    if (piece.empty()) return QEL_OK;
  }
  // Whatever lies past the size comes through a block of our own, so that a size that was right
  // costs one more read and no copy of the text.
  std::array<char, kBlockUnits> block;
  for (;;) {
    std::string_view piece;
    const QELERR result = file.Read(block, piece);
    char* const target = text.reserve_add(piece.size());
    if (target == nullptr) return MEM_NOTENOUGH_ERR;
    text.added(piece.copy(target, piece.size()));
    if (result < 0) return result;
    if (piece.empty()) return QEL_OK;
  }
}

QELERR LoadUtf16(const ReadHandle& file, std::string_view head, uint64_t size, Encoding encoding,
                 buff_of<char>& text) {
  if (text.reserve_add(size / sizeof(char16_t)) == nullptr) return MEM_NOTENOUGH_ERR;
  std::array<char, kBlockUnits * sizeof(char16_t)> bytes;
  std::array<char16_t, kBlockUnits> units;
  // Half a unit or half a surrogate pair waits at the start of `bytes` for the next read.
  size_t waiting = head.copy(bytes.data(), head.size());
  for (bool at_end = false; !at_end;) {
    std::string_view piece;
    const QELERR result = file.Read(std::span(bytes).subspan(waiting), piece);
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
  return QEL_OK;
}

QELERR LoadOpenFile(const ReadHandle& file, buff_of<char>& text) {
  uint64_t size = 0;
  if (const QELERR result = kQelGetFileSize(file.get(), &size); result < 0) return result;
  std::array<char, utf::kUtf8Mark.size()> first_bytes;
  std::string_view head;
  if (const QELERR result = file.Read(first_bytes, head); result < 0) return result;

  const Encoding encoding = DetectEncoding(head);
  size = std::max<uint64_t>(size, head.size()) - encoding.mark_size;
  head.remove_prefix(encoding.mark_size);
  return encoding.unit_size == 1 ? LoadUtf8(file, head, size, text)
                                 : LoadUtf16(file, head, size, encoding, text);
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
