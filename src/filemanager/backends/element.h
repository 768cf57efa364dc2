// What the storage and stream objects ask of the place where an element lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filemanager/failure.h"
#include "filemanager/path.h"

namespace qel::fm {

class Element;
using ElementPtr = std::unique_ptr<Element>;

// A copy goes in pieces of this size wherever somebody can tell.
inline constexpr uint32_t kCopyPieceSize = 1024;

struct ListedElement {
  std::u16string name;
  bool is_storage;
};

// An open stream or storage, for one thread at a time. An unchecked object may hold either kind, so
// each refuses the other's operations. Failures are raised.
class Element {
 public:
  virtual ~Element() = default;

  // Once, as the last call. What the element holds is released even when this fails.
  virtual void Close() {}
  virtual void Commit() {}
  // Another opener of the same element; of a stream, at the same position.
  virtual ElementPtr Clone() = 0;
  // The storage above, if this was opened on the way.
  virtual ElementPtr OpenParent() { return nullptr; }

  // Streams

  virtual uint32_t Read(void*, uint32_t) { Refuse(); }
  virtual uint32_t Write(const void*, uint32_t) { Refuse(); }
  virtual uint64_t Seek(int64_t /*offset*/, uint32_t /*origin*/) { Refuse(); }
  virtual uint64_t Tell() { Refuse(); }
  virtual uint64_t Size() { Refuse(); }
  virtual void Resize(uint64_t) { Refuse(); }
  // Lets other openers see what was written, and forgets what was read ahead.
  virtual void Synchronize() {}
  virtual void LockRegion(uint32_t /*wait_ms*/) {}
  // May come from any thread.
  virtual void UnlockRegion() {}
  virtual std::optional<std::span<unsigned char>> Memory() { return std::nullopt; }
  // Whether a copy may read or write many of its pieces in one call.
  virtual bool JoinsPieces() const { return false; }
  // Write, for one or more pieces of a copy.
  virtual uint32_t WritePieces(const void* data, uint32_t size) { return Write(data, size); }

  // Storages

  virtual ElementPtr OpenStream(std::u16string_view /*name*/, uint32_t /*mode*/) { Refuse(); }
  virtual ElementPtr OpenStorage(std::u16string_view /*name*/, uint32_t /*mode*/) { Refuse(); }
  virtual std::vector<ListedElement> List(std::u16string_view /*pattern*/) { Refuse(); }
  virtual void Remove(std::u16string_view /*name*/, bool /*force*/) { Refuse(); }
  virtual void Move(std::u16string_view /*name*/, Element& /*target*/,
                    std::u16string_view /*new_name*/) {
    Refuse();
  }
  virtual void CopyAllFrom(Element& /*source*/) { Refuse(); }

 protected:
  [[noreturn]] static void Refuse() { Raise(FILE_ACCESS_ERR); }

  // For operations between two storages, which have to be of one kind.
  template <class Kind>
  static Kind& As(Element& element) {
    if (auto* same = dynamic_cast<Kind*>(&element)) return *same;
    Refuse();
  }
};

// The elements of one kind by their located paths. Called under the open/close lock.
class Backend {
 public:
  // Raises FILE_SYNTAX_ERR for a type that names none.
  static const Backend& Of(uint32_t type);

  // What a checked object opens may serve later openers too.
  virtual ElementPtr Open(const Path& path, uint32_t mode, bool checked) const = 0;
  // As the kind of element that the path names.
  virtual bool Exists(const Path& path) const = 0;
  // Of a stream; `access` has 2 for writing and 4 for reading.
  virtual _FM_ERROR CheckAccess(const Path& path, int access) const = 0;
  virtual void Remove(const Path& path, bool force) const = 0;

 protected:
  ~Backend() = default;
};

// Whether a name ends as a storage's does, in a bar or a slash.
bool EndsInSeparator(std::u16string_view name);

// Whether an element of the other kind than the path names is there by that name, as a folder is
// for "out" and a stream for "doc.cmp|out|".
bool OtherKindExists(const Path& path);

// Where a seek leads in a stream that stops at its start rather than fail.
uint64_t ClampedTarget(uint64_t base, int64_t offset);

}  // namespace qel::fm
