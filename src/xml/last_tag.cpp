// Finds the last tag of a file without reading what lies before it.
#include <qeldiag/xml/loading.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "xml/encoding.h"

namespace qel::xml {
namespace {

constexpr size_t kWindowSize = 4096;
constexpr int64_t kNoTag = IMF_FILEFORMAT_ERR;

// Markup in which a '<' starts no tag.
struct Aside {
  std::u16string_view opener;
  std::u16string_view closer;
};

constexpr Aside kAsides[] = {{u"<!--", u"-->"}, {u"<?", u"?>"}};

// Is shown the units of a file from the last to the first.
class BackwardSearch {
 public:
  int64_t tag() const { return tag_; }

  // True when no earlier unit can change tag().
  bool Take(char16_t unit, int64_t offset) {
    std::shift_right(recent_.begin(), recent_.end(), 1);
    recent_[0] = unit;
    const std::u16string_view here(recent_.data(), recent_.size());

    if (tag_ == kNoTag && unit == '<' && here[1] != '?' && here[1] != '!') tag_ = offset;
    if (inside_ == nullptr) {
      for (const Aside& aside : kAsides) {
        if (here.starts_with(aside.closer)) inside_ = &aside;
      }
      return tag_ != kNoTag;
    }
    if (here.starts_with(inside_->opener)) {
      inside_ = nullptr;
      tag_ = kNoTag;
      return false;
    }
    // A second closer before any opener shows that the first one closed nothing.
    return here.starts_with(inside_->closer) && tag_ != kNoTag;
  }

 private:
  std::array<char16_t, 4> recent_ = {};
  const Aside* inside_ = nullptr;
  int64_t tag_ = kNoTag;
};

QELERR ReadAt(HQELFILE file, int64_t offset, char* bytes, uint32_t size, uint32_t* count) {
  const QELERR result = kQelSeek(file, offset, QEL_SEEK_SET);
  return result < 0 ? result : kQelRead(file, bytes, size, count);
}

int64_t FindLastTag(HQELFILE file, Encoding encoding) {
  uint64_t size = 0;
  if (const QELERR result = kQelGetFileSize(file, &size); result < 0) return result;
  if (size % encoding.unit_size != 0) return IMF_FILEFORMAT_ERR;

  BackwardSearch search;
  for (uint64_t start = size; start > 0;) {
    std::array<char, kWindowSize> window = {};
    size_t left = std::min<uint64_t>(start, window.size());
    start -= left;
    if (const QELERR result = ReadAt(file, start, window.data(), left, nullptr); result < 0) {
      return result;
    }
    while (left > 0) {
      left -= encoding.unit_size;
      if (search.Take(encoding.UnitAt(&window[left]), start + left)) return search.tag();
    }
  }
  return search.tag();
}

}  // namespace
}  // namespace qel::xml

int64_t FindXMLRoot_EndTag_FPos(HQELFILE file) {
  using namespace qel::xml;
  uint64_t position = 0;
  if (const QELERR result = kQelTell(file, &position); result < 0) return result;

  std::array<char, sizeof(char16_t)> head = {};
  uint32_t count = 0;
  int64_t found = ReadAt(file, 0, head.data(), head.size(), &count);
  if (found >= 0) {
    if (count == 0) return 0;
    found = FindLastTag(file, DetectEncoding({head.data(), head.size()}));
  }
  const QELERR restored = kQelSeek(file, position, QEL_SEEK_SET);
  return found >= 0 && restored < 0 ? restored : found;
}
