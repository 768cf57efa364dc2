#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qel::platform::compound {

// The pages of a table, a sector's worth each, that differ from what the file holds. No operation
// takes longer for the pages that are clean.
class DirtyPages {
 public:
  // In the order in which they became dirty.
  const std::vector<size_t>& list() const { return list_; }
  // The page after the highest.
  size_t end() const { return end_; }

  void Add(size_t page) {
    if (page >= listed_.size()) listed_.resize(2 * page + 1);
    if (listed_[page]) return;
    list_.push_back(page);
    listed_[page] = true;
    end_ = std::max(end_, page + 1);
  }

  void DropFrom(size_t first) {
    end_ = 0;
    for (const size_t page : list_) {
      listed_[page] = page < first;
      if (page < first) end_ = std::max(end_, page + 1);
    }
    std::erase_if(list_, [first](size_t page) { return page >= first; });
  }

  void Clear() { DropFrom(0); }

 private:
  std::vector<size_t> list_;
  std::vector<bool> listed_;
  size_t end_ = 0;
};

}  // namespace qel::platform::compound
