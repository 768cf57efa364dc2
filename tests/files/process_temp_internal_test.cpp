#include <gtest/gtest.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/platform/native_path.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "files/folders/folders.h"
#include "support/faults.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

fs::path ProcessTemp() {
  char path[1024];
  RmGetProcessTemp(path, sizeof path);
  return fs::path(QelToNativePath(path)).parent_path();
}

std::string SystemTemp(QELERR expected = QEL_OK) {
  char path[1024] = "untouched";
  EXPECT_EQ(RmGetSysTemp(path, sizeof path), expected);
  return path;
}

// Where others can write and no private folder can be made there, $TEMP or $TMP is taken as it
// stands, and without them there is no temporary folder: never the root.
TEST(SystemTemp, ComesFromTheVariablesOnlyWhenNoPrivateFolderCanBeMade) {
  fs::permissions(ScratchRoot() / "tmp", fs::perms{01777});
  fs::create_directory_symlink(ScratchRoot() / "home",
                               ScratchRoot() / "tmp" / ("qeldiag-" + std::to_string(geteuid())));
  FailNth no_folders(Call::kOpen, 1, FailNth::kFromThenOn);
  EXPECT_EQ(SystemTemp(API_ERROR_ERR), "");
  char path[1024] = "untouched";
  EXPECT_EQ(RmGetProcessTemp(path, sizeof path), FILE_NOTFOUND_ERR);
  EXPECT_STREQ(path, "");
  char16_t wide[1024] = u"untouched";
  EXPECT_EQ(RmGetProcessTempW(wide, std::size(wide)), FILE_NOTFOUND_ERR);
  EXPECT_EQ(wide[0], 0);

  setenv("TMP", "second\\", 1);
  EXPECT_EQ(SystemTemp(), "second\\");
  setenv("TEMP", "missing", 1);
  EXPECT_EQ(SystemTemp(), "missing\\");
  EXPECT_EQ(RmGetProcessTempW(wide, std::size(wide)), FILE_NOTFOUND_ERR);
  EXPECT_TRUE(std::u16string_view(wide).starts_with(u"missing\\Quorvane\\"));
  no_folders.Stop();
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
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
