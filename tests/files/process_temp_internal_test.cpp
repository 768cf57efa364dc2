#include <gtest/gtest.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/platform/native_path.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "files/folders/folders.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

fs::path ProcessTemp() {
  char path[1024];
  RmGetProcessTemp(path, sizeof path);
  return fs::path(QelToNativePath(path)).parent_path();
}

TEST(ProcessTemp, EachProcessRemovesOnlyItsOwn) {
  const fs::path own = ProcessTemp();
  WriteFile(own / "sub/file", "");
  const pid_t child = fork();
  if (child == 0) {
    RemoveProcessTemp();
    WriteFile(ProcessTemp() / "file", "");
    RemoveProcessTemp();
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(own / "sub/file"));
  RemoveProcessTemp();
  EXPECT_TRUE(fs::is_empty(own.parent_path()));
}

TEST(ProcessTemp, ALinkInItsPlaceIsNotFollowed) {
  const fs::path own = ProcessTemp();
  WriteFile("precious", "");
  fs::remove(own);
  fs::create_directory_symlink(fs::current_path(), own);
  RemoveProcessTemp();
  EXPECT_TRUE(fs::exists("precious"));
}

}  // namespace
}  // namespace qel::test
