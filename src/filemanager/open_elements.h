// The register of the elements that checked objects have open, and the rule by which they share
// them. Elements go by their keys (element_key.h). Any thread may call anything here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filemanager/element_key.h"
#include "filemanager/stream_lock.h"

namespace qel::fm {

// One opener's place in the register. The storages above an element in a compound file count as
// open too, though in no mode.
class Registration {
 public:
  struct Entry;

  // With `holds_folders`, so do the folders above it.
  Registration(const std::string& key, uint32_t mode, bool holds_folders);
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  // Shared by all who have the element open.
  StreamLock& lock() const { return *lock_; }

 private:
  std::vector<std::shared_ptr<Entry>> entries_;  // The element's own is the last.
  std::optional<FileNameHold> name_hold_;
  StreamLock* lock_;
  uint32_t mode_;
};

bool IsInUse(std::string_view key);

// The sharing rule; raises when those who have the element open do not admit one more in this mode.
void RequireAdmitted(std::string_view key, uint32_t mode);

// Raises FILE_ACCESS_ERR when the element is open as a stream, a folder or a compound storage.
void RequireNotOpen(std::string_view key);
// Also when it is a folder with something open inside.
void RequireNothingOpenIn(std::string_view key);

void ForgetOpenElements();

}  // namespace qel::fm
