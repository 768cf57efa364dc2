// Structured storage: storages and streams inside a compound file. This header is the way in;
// docs/compound_files.md says what survives a failure.
#pragma once

#include <qeldiag/platform/stream.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/compound/element_stream.h"
#include "platform/compound/open_element.h"
#include "platform/file.h"
#include "platform/result.h"

namespace qel::platform::compound {

struct Element {
  std::u16string name;
  bool is_storage;
};

// Whether the file starts as a compound file does, whoever has it open. A missing file does not.
Result<bool> IsCompoundFile(std::string_view path);

// An open storage. Copies are further references to it, and the file stays open while any storage
// or stream of it does. Any threads may use them at once.
//
// The error of a Status or Result is here one of the STG_E_ codes. Besides those of the system:
//   FILENOTFOUND       no such element, or one of the other kind;
//   FILEALREADYEXISTS  the new name is taken;
//   INVALIDNAME        not 1 to 31 UTF-16 units, or with one of / \ : ! (names ignore case);
//   ACCESSDENIED       a change through a storage or stream that is open for reading, or a copy or
//                      move of a storage into itself;
//   REVERTED           this storage or stream has been destroyed meanwhile;
//   MEDIUMFULL         the disk is full, or the file has the greatest size that its version allows.
class Storage {
 public:
  // `access` is kRead or kReadWrite, and `share` denies at least writing. A damaged file gives
  // STG_E_DOCFILECORRUPT, and one that is no compound file STG_E_FILEALREADYEXISTS.
  static Result<Storage> OpenFile(std::string_view path, Access access, Share share);
  // Replaces an existing file. The root is open for reading and writing.
  static Result<Storage> CreateFile(std::string_view path, Share share);

  // Of the file that holds this storage.
  Result<FileIdentity> Identity() const;

  // An element may be open many times. Region locks on its streams are refused.
  Result<Storage> OpenStorage(std::u16string_view name, Access access) const;
  Result<StreamPtr> OpenStream(std::u16string_view name, Access access) const;
  // Both replace any element of that name, and open the new one for reading and writing.
  Result<Storage> CreateStorage(std::u16string_view name) const;
  Result<StreamPtr> CreateStream(std::u16string_view name) const;

  // In the format's name order.
  Result<std::vector<Element>> List() const;
  Result<Element> Find(std::u16string_view name) const;

  // A storage goes with everything in it.
  Status Destroy(std::u16string_view name) const;
  Status Rename(std::u16string_view name, std::u16string_view new_name) const;
  // The target may be in another file. When these fail, no part of the element is left there.
  Status MoveElement(std::u16string_view name, const Storage& target,
                     std::u16string_view new_name) const;
  Status CopyElement(std::u16string_view name, const Storage& target,
                     std::u16string_view new_name) const;
  // Copies every element. Storages of the same name are merged; other namesakes are replaced.
  Status CopyTo(const Storage& target) const;

  // Completes the file. Releasing its last storage or stream does so too, but cannot report.
  Status Flush() const;
  // As Flush, and waits until the file is on the medium; IStream::Commit does the same.
  Status Commit() const;

 private:
  explicit Storage(OpenElement element) : element_(std::move(element)) {}

  OpenElement element_;
};

}  // namespace qel::platform::compound
