// One text for an element, however its path is spelled: UTF-8, with links resolved, and with case
// folded just where it is ignored, which is in memory and inside a compound file. The key of a
// storage ends in its separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filemanager/path.h"
#include "platform/file.h"

namespace qel::fm {

std::string KeyOf(const Path& located);
std::string KeyOfChild(const std::string& storage_key, std::u16string_view name, bool is_storage);

// While a checked object has a file open, any name of that file, such as another hard link, gives
// the key that the object has. Called under the open/close lock, with the key of an open element.
class FileNameHold {
 public:
  explicit FileNameHold(std::string_view key);
  FileNameHold(const FileNameHold&) = delete;
  FileNameHold& operator=(const FileNameHold&) = delete;
  ~FileNameHold();

 private:
  std::optional<platform::FileIdentity> file_;
};

// Whether both are in one file, by any of its hard links.
bool ShareAFile(std::string_view key, std::string_view other_key);
// Whether creating the stream `target` would destroy `source`.
bool Replaces(std::string_view target_key, std::string_view source_key);

}  // namespace qel::fm
