// The file manager's files in the process's temporary folder. Failures raise FILE_IO_ERR.
#pragma once

#include <string>
#include <string_view>

namespace qel::fm {

std::u16string TemporaryFolder();

// The path of a new, empty file.
std::u16string CreateTemporaryFile(std::string_view prefix);

// A new, empty file that is removed with this.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view prefix) : path_(CreateTemporaryFile(prefix)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::u16string& path() const { return path_; }

 private:
  const std::u16string path_;
};

}  // namespace qel::fm
