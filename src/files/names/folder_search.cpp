// The search of one folder.
#include <qeldiag/files/file_search.h>

#include <memory>
#include <string>
#include <vector>

#include "files/handles/outcome.h"
#include "files/handles/utf8_name.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "runtime/text/convert.h"

namespace qel::files {
namespace {

class QelFindRecord {
 public:
  QelFindRecord(std::string_view pattern, std::vector<platform::FolderEntry> entries)
      : entries_(std::move(entries)),
        folder_(platform::FolderPart(pattern)),
        wide_folder_size_(ToUtf16(folder_).size()) {}

  // Moves to the next entry that the caller wants; folders only with `attributes`.
  template <class T>
  Outcome Next(const CApiLogScope& trace, const T** path, uint32_t* attributes) {
    for (; next_ < entries_.size(); ++next_) {
      const platform::FolderEntry& entry = entries_[next_];
      if (entry.is_folder && (attributes == nullptr || platform::IsDotName(entry.name))) continue;
      path_ = folder_ + entry.name;
      wide_path_ = ToUtf16(path_);
      ++next_;
      if (attributes != nullptr) *attributes = entry.is_folder ? QEL_ATTRIBUTE_FOLDER : 0;
      if (path != nullptr) Give(*path);
      trace.Print(LL_TRACE, "*ppFile=%S", wide_path_.c_str());
      return Outcome::Traced();
    }
    wide_path_.clear();
    return Outcome::Traced(FILE_NOMORE_WARN);
  }

  const char16_t* name() const { return wide_path_.empty() ? u"" : &wide_path_[wide_folder_size_]; }

 private:
  void Give(const char*& path) const { path = path_.c_str(); }
  void Give(const char16_t*& path) const { path = wide_path_.c_str(); }

  const std::vector<platform::FolderEntry> entries_;
  const std::string folder_;
  const size_t wide_folder_size_;
  size_t next_ = 0;
  std::string path_;
  std::u16string wide_path_;
};

template <class T>
QELERR FindFirst(const char* pattern, void** search, const T** path, uint32_t* attributes) {
  const FileCall call("kQelFindFirst");
  return call.Run([&] {
    if (call.active()) {
      call.Enter("pPath=%S, phFind=%p, ppFile=%p, pbDir=%p",
                 ToUtf16(pattern != nullptr ? pattern : "").c_str(), search, path, attributes);
    }
    if (search == nullptr) return Outcome::Traced(API_PARAMETER_ERR);
    if (pattern == nullptr) return Outcome::Traced(FILE_NOMORE_WARN);
    auto entries = platform::Search(pattern);
    if (!entries.ok()) return Outcome::Traced(FILE_NOMORE_WARN);
    auto record = std::make_unique<QelFindRecord>(pattern, std::move(*entries));
    Outcome outcome = record->Next(call, path, attributes);
    *search = record.release();
    return outcome;
  });
}

template <class T>
QELERR FindNext(void* search, const T** path, uint32_t* attributes) {
  const FileCall call("kQelFindNext");
  call.Enter("hFind=%p, ppFile=%p, pbDir=%p", search, path, attributes);
  if (path != nullptr) *path = nullptr;
  if (search == nullptr) return call.Return(FILE_NOMORE_WARN);
  return call.Run(
      [&] { return static_cast<QelFindRecord*>(search)->Next(call, path, attributes); });
}

void Clear(auto**... targets) { ((targets != nullptr ? void(*targets = nullptr) : void()), ...); }

}  // namespace
}  // namespace qel::files

using namespace qel::files;

QELERR kQelFindFirst(const char* pPath, void** phFind, const char** ppFile, uint32_t* pbDir) {
  Clear(phFind, ppFile);
  return FindFirst(pPath, phFind, ppFile, pbDir);
}

QELERR kQelFindFirstW(const char16_t* pPath, void** phFind, const char16_t** ppFile,
                      uint32_t* pbDir) {
  Clear(phFind, ppFile);
  return WithUtf8Name(pPath,
                      [&](const char* utf8) { return FindFirst(utf8, phFind, ppFile, pbDir); });
}

QELERR kQelFindNext(void* hFind, const char** ppFile, uint32_t* pbDir) {
  return FindNext(hFind, ppFile, pbDir);
}

QELERR kQelFindNextW(void* hFind, const char16_t** ppFile, uint32_t* pbDir) {
  return FindNext(hFind, ppFile, pbDir);
}

const char16_t* kQelFindFoundW(void* hFind) {
  return hFind != nullptr ? static_cast<QelFindRecord*>(hFind)->name() : nullptr;
}

QELERR kQelFindClose(void* hFind) {
  const FileCall call("kQelFindClose");
  call.Enter("hFind=%p", hFind);
  if (hFind == nullptr) return call.ReturnKernel(FILE_NOMORE_WARN);
  delete static_cast<QelFindRecord*>(hFind);
  return call.Return(QEL_OK);
}
