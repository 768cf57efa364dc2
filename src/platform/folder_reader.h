// The entries of a folder under the system's own names. For the platform layer's own sources.
#pragma once

#include <dirent.h>

#include <memory>
#include <vector>

#include "platform/file_system.h"

namespace qel::platform {

class FolderReader {
 public:
  // `native_path` counts from the folder `parent`, which may be AT_FDCWD.
  static Result<FolderReader> Open(int parent, const char* native_path, bool follow_link);

  int descriptor() const { return dirfd(folder_.get()); }

  // In the order that Search promises.
  Result<std::vector<FolderEntry>> ReadAll();

 private:
  struct Closer {
    void operator()(DIR* folder) const { closedir(folder); }
  };

  explicit FolderReader(DIR* folder) : folder_(folder) {}

  std::unique_ptr<DIR, Closer> folder_;
};

}  // namespace qel::platform
