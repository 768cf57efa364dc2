// The search of a tree: a stack of levels, each of which expands one name of the pattern.
#include <qeldiag/files/file_search.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"

namespace qel::files {
namespace {

using platform::FolderEntry;
using platform::kSeparators;

constexpr std::string_view kAnyDepth = "**";

// A pattern, cut around its first name with a wildcard, or else its last name.
class Level {
 public:
  explicit Level(std::string_view pattern) {
    size_t inside = pattern.find_first_of("*?");
    size_t end = std::min(pattern.find_first_of(kSeparators, inside), pattern.size());
    if (inside == std::string_view::npos) {
      if (end > 1 && platform::IsSeparator(pattern.back())) --end;
      inside = end;
    }
    const size_t start = pattern.substr(0, inside).find_last_of(kSeparators) + 1;
    prefix_ = pattern.substr(0, start);
    name_ = pattern.substr(start, end - start);
    rest_ = pattern.substr(end);
  }

  // Null at the end. The folder is read when its first entry is needed.
  const FolderEntry* NextEntry() {
    if (!entries_) {
      auto found = platform::Search(prefix_ + (is_any_depth() ? "*" : name_));
      entries_ = found.ok() ? std::move(*found) : std::vector<FolderEntry>();
    }
    return next_ < entries_->size() ? &(*entries_)[next_++] : nullptr;
  }

  bool Reports(const FolderEntry& entry, bool folders_wanted) const {
    return entry.is_folder ? folders_wanted && is_last() : rest_.empty() || ends_in_star();
  }

  bool Enters(const FolderEntry& entry) const {
    return entry.is_folder && !entry.is_link && !platform::IsDotName(entry.name) &&
           (is_any_depth() || !is_last());
  }

  std::string PathOf(const FolderEntry& entry) const { return prefix_ + entry.name; }

  // What remains to be found inside one of this level's folders.
  std::string PatternIn(const FolderEntry& folder) const {
    std::string pattern = PathOf(folder);
    if (is_any_depth()) (pattern += Separator()) += kAnyDepth;
    return pattern + rest_;
  }

  // What remains when "**" stands for no folder at all, unless this level has reported that itself.
  std::optional<std::string> PatternAtDepthZero() const {
    if (!is_any_depth() || is_last() || ends_in_star()) return std::nullopt;
    return prefix_ + rest_.substr(1);
  }

 private:
  bool is_any_depth() const { return name_ == kAnyDepth; }
  bool is_last() const { return rest_.size() <= 1; }
  bool ends_in_star() const { return rest_.size() == 2 && rest_[1] == '*'; }

  // The kind that the pattern uses.
  char Separator() const {
    if (!rest_.empty()) return rest_[0];
    return prefix_.empty() ? '/' : prefix_[prefix_.find_first_of(kSeparators)];
  }

  std::string prefix_;
  std::string name_;
  std::string rest_;  // Empty, or beginning with a separator.
  std::optional<std::vector<FolderEntry>> entries_;
  size_t next_ = 0;
};

class TreeSearch {
 public:
  explicit TreeSearch(std::string_view pattern) : levels_{Level(pattern)} {}

  // Moves to the next result; false at the end.
  bool Advance(bool folders_wanted) {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      const FolderEntry* const entry = level.NextEntry();
      if (entry == nullptr) {
        const std::optional<std::string> sequel = level.PatternAtDepthZero();
        levels_.pop_back();
        if (sequel) levels_.emplace_back(*sequel);
        continue;
      }
      const bool reported = level.Reports(*entry, folders_wanted);
      if (reported) {
        path_ = level.PathOf(*entry);
        is_folder_ = entry->is_folder;
      }
      if (level.Enters(*entry)) levels_.emplace_back(level.PatternIn(*entry));
      if (reported) return true;
    }
    return false;
  }

  const std::string& path() const { return path_; }
  bool is_folder() const { return is_folder_; }

 private:
  std::vector<Level> levels_;
  std::string path_;
  bool is_folder_ = false;
};

}  // namespace
}  // namespace qel::files

using qel::files::TreeSearch;

QELERR kQelFindFirstEx(const char* pattern, void** phFind, const char** ppFile, uint32_t* pbDir) {
  if (phFind == nullptr) return API_PARAMETER_ERR;
  *phFind = nullptr;
  try {
    *phFind = new TreeSearch(pattern != nullptr ? pattern : "");
  } catch (const std::bad_alloc&) {
    return FILE_MEM_ERR;
  }
  return kQelFindNextEx(*phFind, ppFile, pbDir);
}

QELERR kQelFindNextEx(void* hFind, const char** ppFile, uint32_t* pbDir) {
  auto* const search = static_cast<TreeSearch*>(hFind);
  try {
    if (search == nullptr || !search->Advance(pbDir != nullptr)) return FILE_NOMORE_WARN;
  } catch (const std::bad_alloc&) {
    return FILE_MEM_ERR;
  }
  if (ppFile != nullptr) *ppFile = search->path().c_str();
  if (pbDir != nullptr) *pbDir = search->is_folder() ? 1 : 0;
  return QEL_OK;
}

QELERR kQelFindCloseEx(void* hFind) {
  delete static_cast<TreeSearch*>(hFind);
  return QEL_OK;
}
