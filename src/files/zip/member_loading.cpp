/*
 * Turns a "zip:" or "gzip:" name into data. LoadMember parses the name, then either inflates a
 * gzip file straight from disk or opens a search in the archive and loads the member found. The
 * archive's name may be such a name itself, so the nesting is measured on the text before anything
 * is opened.
 */
#include "files/zip/member_loading.h"

#include <algorithm>
#include <new>
#include <string>

#include "files/zip/archive_search.h"
#include "files/zip/member_name.h"
#include "files/zip/stream_compression.h"
#include "platform/file.h"

namespace qel::zip {
namespace {

constexpr size_t kGzipBlockSize = 16384;

// Each archive inside an archive is opened one call deeper on the caller's stack.
constexpr int kDeepestNesting = 64;

// Each round parses the file part of the last, which is shorter, so the loop ends. 64 levels pass
// and the 65th is refused.
bool NestsTooDeeply(std::string_view name) {
  int depth = 0;
  for (auto parts = ParseMemberName(name); parts; parts = ParseMemberName(parts->file)) {
    if (++depth > kDeepestNesting) return true;
  }
  return false;
}

bool LoadGzipFile(std::string_view path, buff_of<char>& contents) {
  auto file = platform::File::Open(path);
  if (!file.ok()) return false;
  std::string block(kGzipBlockSize, '\0');
  // A failed read shows as a stream that is cut short.
  uint64_t left = file->SizeToRead();
  // Each piece is a view of the one block and is overwritten by the next call. Once nothing is
  // left, the piece is empty.
  const auto next_piece = [&] {
    const platform::Transfer read =
        file->Read(block.data(), std::min<uint64_t>(left, block.size()));
    left -= read.count;
    return std::string_view(block.data(), read.count);
  };
  return InflateStream(next_piece, contents) == QEL_OK;
}

bool LoadArchiveMember(const MemberName& name, const char* password, buff_of<char>& contents) {
  const std::string archive(name.file);
  const std::string member(name.member);
  ScopedSearch search;
  const char* found = nullptr;
  // An offset other than 0 decides alone; the member's name in the text is then not looked at.
  const QELERR result =
      name.record_offset != 0
          ? ZipFindOffset(archive.c_str(), name.record_offset, search.out())
          : kQelZipFindThis(archive.c_str(), member.c_str(), search.out(), &found);
  return result == QEL_OK && kQelZipLoadActFile(search.get(), contents, password) == QEL_OK;
}

}  // namespace

bool IsMemberName(std::string_view name) noexcept { return ParseMemberName(name).has_value(); }

bool LoadMember(std::string_view name, const char* password, buff_of<char>& contents) noexcept try {
  using enum MemberName::Kind;
  const auto parts = ParseMemberName(name);
  if (!parts || parts->kind == kBeyondItsEnd || NestsTooDeeply(name)) return false;
  return parts->kind == kGzipFile ? LoadGzipFile(parts->file, contents)
                                  : LoadArchiveMember(*parts, password, contents);
} catch (const std::bad_alloc&) {
  return false;
}

}  // namespace qel::zip
