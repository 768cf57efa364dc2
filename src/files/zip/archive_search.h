#pragma once

#include <qeldiag/files/archive.h>

#include <cstdint>

namespace qel::zip {

// A search that stands on the member whose central record is at `offset`; it has no name and no
// next member. FILE_OPEN_ERR, and no search, when there is none.
QELERR ZipFindOffset(const char* zipname, uint64_t offset, void** phFind) noexcept;

// Owns the search that one of the find functions leaves in `*out()`.
class ScopedSearch {
 public:
  ScopedSearch() = default;
  ScopedSearch(const ScopedSearch&) = delete;
  ScopedSearch& operator=(const ScopedSearch&) = delete;
  ~ScopedSearch() {
    if (search_ != nullptr) kQelZipFindClose(search_);
  }

  void** out() { return &search_; }
  void* get() const { return search_; }

 private:
  void* search_ = nullptr;
};

}  // namespace qel::zip
