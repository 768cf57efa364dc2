#pragma once

#include <qeldiag/platform/stream.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filemanager/backends/element.h"
#include "filemanager/open_elements.h"
#include "filemanager/temporary_files.h"

// An element as one stream or storage object has it open: its name and mode, its place in the
// register, and the checks that a checked object makes. For one thread at a time. Failures are
// raised. The public headers know the name, which is why it stands outside the namespace.
class CFileHandle {
 public:
  using Ptr = std::unique_ptr<CFileHandle>;
  using Text = std::u16string_view;

  struct Description {
    std::u16string name;
    std::string key;
    uint32_t type = 0;
    uint32_t mode = 0;
    bool checked = false;
    bool has_parents = false;  // The storages above it were opened on the way.
  };

  // `kind`, FM_TYPE_STREAM or FM_TYPE_STORAGE, is what a checked caller insists on.
  static Ptr Open(const qel::fm::Path& path, uint32_t kind, uint32_t mode, bool checked);
  // See CFMStreamExcp::Attach.
  static Ptr Attach(IStream& stream);

  CFileHandle(Description description, qel::fm::ElementPtr element);
  ~CFileHandle();

  // The last call before it is destroyed.
  void Close() { element_->Close(); }
  Ptr Clone();
  // The storage above, if that was opened on the way; else null.
  Ptr CloneParent();

  const std::u16string& name() const { return description_.name; }
  const std::string& key() const { return description_.key; }
  uint32_t type() const { return description_.type; }
  uint32_t mode() const { return description_.mode; }
  bool checked() const { return description_.checked; }
  qel::fm::Element& element() { return *element_; }

  // Streams. Positions count from the start of the window.

  uint32_t Read(void* buffer, uint32_t size);
  uint32_t Write(const void* data, uint32_t size);
  uint64_t Seek(int64_t offset, uint32_t origin);
  uint64_t Tell();
  void StartWindowHere() { window_start_ = element_->Tell(); }
  void Commit();
  void Lock(uint32_t region_wait_ms);
  void Unlock();
  // From position to position; returns the count.
  uint64_t CopyTo(CFileHandle& target, uint64_t limit = INT64_MAX);
  // What is left from the position to the end, as far as a copy of the whole takes it.
  uint64_t WholeCopyLimit();
  // The whole element, whatever the window.
  uint64_t CopyToPath(const qel::fm::Path& path, bool append);

  // Storages

  // The path of an element that need not exist. `kind` is as for Open.
  std::u16string NameOfChild(Text name, uint32_t kind) const;
  // The description, with the mode and option, of an element that this storage's checks admit.
  Description AdmitChild(Text name, uint32_t kind, uint32_t mode, bool checked) const;
  Ptr OpenChild(Text name, Description admitted);
  void RequireChildClosed(Text name) const;
  // A name with a final separator is a storage's, and one without names either kind. Raises
  // FILE_ACCESS_ERR when either name is a storage's and the element is a stream.
  void RequireChildKind(Text name, Text new_name = {}) const;
  void CopyChildTo(Text name, CFileHandle& target, Text new_name);
  void StartListing(Text pattern);
  // Null at the end.
  const qel::fm::ListedElement* NextListed();

 private:
  void AwaitLock() const;
  // Null when there is no such child.
  std::optional<bool> ChildIsStorage(Text name) const;
  void Permit(uint32_t modes) const;

  const Description description_;
  qel::fm::ElementPtr element_;
  std::optional<qel::fm::Registration> registration_;
  std::shared_ptr<const qel::fm::TemporaryFile> temporary_;  // Shared with the clones.
  bool heeds_lock_;
  uint64_t window_start_ = 0;
  std::vector<qel::fm::ListedElement> listing_;
  size_t listed_ = 0;
};

namespace qel::fm {

// Raises FILE_ACCESS_ERR for an object that is not open.
inline CFileHandle& Opened(const CFileHandle::Ptr& handle,
                           SourcePosition where = SourcePosition::Here()) {
  Require(handle != nullptr, FILE_ACCESS_ERR, where);
  return *handle;
}

// For a trace line, which leaves out the name of an object that is not open.
inline const char16_t* NameOf(const CFileHandle::Ptr& handle) {
  return handle ? handle->name().c_str() : u"";
}

// The name of one element in a storage without the final separators that say it is a storage.
// Raises FILE_SYNTAX_ERR for a name that no path reaches: none, one with a bar inside, and one that
// steps through "." or "..", which name the storage itself or another.
std::u16string_view ChildName(std::u16string_view name);

// Leaves `handle` null and the element released, whether or not closing fails.
void CloseHandle(CFileHandle::Ptr& handle);

}  // namespace qel::fm
