/*
 * Checks how paths are translated between Windows and native form, and how files and folders are
 * renamed, replaced, copied and removed. Injected failures drive the file operations into their
 * fallbacks and error paths, after which the folder's entries are counted to find leftovers. The
 * last test runs a peer process that can give up its special file rights, because closed folders
 * would not stop it otherwise.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <qeldiag/platform/native_path.h>

#include <filesystem>

#include "platform/path.h"
#include "support/faults.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using test::FailNth;
using test::ReadFile;
using test::WriteFile;

auto CountEntries(const char* folder) { return std::distance(fs::directory_iterator(folder), {}); }

// Drive C is the native root, and "C:" alone is the current folder. What has no native counterpart
// comes out empty: other drives, network shares and names with a zero byte.
TEST(Paths, GoDown) {
  const std::pair<std::string_view, const char*> cases[] = {{"C:\\srv\\a.zip", "/srv/a.zip"},
                                                            {"c:/srv", "/srv"},
                                                            {"/srv/a:b", "/srv/a:b"},
                                                            {"C:a\\b", "a/b"},
                                                            {"C:", "."},
                                                            {"D:\\a", ""},
                                                            {"\\\\host\\share", ""},
                                                            {{"a\0b", 3}, ""}};
  for (const auto& [path, native] : cases) EXPECT_EQ(QelToNativePath(path), native) << path;
}

TEST(Paths, EveryNativeNameComesUpHarmlessAndGoesDownUnchanged) {
  EXPECT_EQ(QelFromNativePath("//srv//a/"), "C:\\srv\\a\\");
  EXPECT_EQ(QelFromNativePath("..\\x"), "..\uF05Cx");
  // A backslash comes up as U+F05C, so a native name that already contains U+F05C must come up
  // differently to go down unchanged. Joining three parts also forms sequences across their
  // borders, such as the first two bytes of U+F000 before other text.
  const std::string parts[] = {"a",        "\\",     ":",      "*",     "\xFF",
                               "\xEF\x80", "\uF000", "\uF05C", "\uF02F"};
  for (const std::string& a : parts) {
    for (const std::string& b : parts) {
      for (const std::string& c : parts) {
        const std::string name = QelFromNativePath(a + b + c);
        EXPECT_EQ(name.find_first_of("\\/:*"), std::string::npos);
        EXPECT_EQ(QelToNativePath(name), a + b + c);
      }
    }
  }
}

TEST(Paths, FullFormsComeFromTheTextAlone) {
  ASSERT_TRUE(SetCurrentFolder("C:\\usr").ok());
  // ".." stops at the root, and for a network path the share belongs to the root, so "s" remains.
  // A relative path on drive d starts at that drive's root.
  const std::pair<const char*, const char*> cases[] = {{"a/./b//c", "C:\\usr\\a\\b\\c"},
                                                       {"C:a\\", "C:\\usr\\a\\"},
                                                       {"..", "C:\\"},
                                                       {"/../../a", "C:\\a"},
                                                       {"d:a/..", "d:\\"},
                                                       {"//h/s/../a", "\\\\h\\s\\a"}};
  for (const auto& [path, full] : cases) EXPECT_EQ(*FullPath(path), full);
}

TEST(FileSystem, RenamingNeverReplaces) {
  WriteFile("a", "A");
  WriteFile("b", "B");
  EXPECT_EQ(Rename("a", "b").error(), EEXIST);
  {
    // EXDEV makes the rename fail as between file systems. The other way of moving must refuse an
    // existing target too, and further below it must remove the source, leaving just "b" and "c".
    const FailNth other_file_system(Call::kRename, 1, FailNth::kOnce, EXDEV);
    EXPECT_EQ(Rename("a", "b").error(), EEXIST);
  }
  EXPECT_EQ(ReadFile("b"), "B");
  const FailNth other_file_system(Call::kRename, 1, FailNth::kOnce, EXDEV);
  EXPECT_TRUE(Rename("a", "c").ok());
  EXPECT_EQ(ReadFile("c"), "A");
  EXPECT_EQ(CountEntries("."), 2);
}

TEST(FileSystem, ReplacingKeepsLinksAndPermissionsAndRespectsOtherOpens) {
  WriteFile("real", "old");
  fs::permissions("real", fs::perms(0640));
  fs::create_symlink("real", "link");
  EXPECT_TRUE(ReplaceFile("link", "new").ok());
  EXPECT_EQ(fs::status("real").permissions(), fs::perms(0640));
  EXPECT_EQ(PublishFile("real", "no").error(), EEXIST);
  // Through the link this is a copy of a file onto itself, which must fail before the content is
  // lost.
  EXPECT_FALSE(CopyFile("link", "real").ok());
  {
    const Result<File> reader = File::Open("real", {.share = Share::kDenyWrite});
    EXPECT_EQ(ReplaceFile("real", "no").error(), kSharingViolation);
  }
  EXPECT_TRUE(SetReadOnly("real", true).ok());
  EXPECT_EQ(ReplaceFile("real", "no").error(), EACCES);
  EXPECT_EQ(RemoveFile("real").error(), EACCES);
  EXPECT_EQ(*ReadWholeFile("real"), "new");

  EXPECT_TRUE(CopyFile("real", "copy").ok());
  EXPECT_TRUE(GetStatus("copy")->read_only);
  EXPECT_EQ(fs::last_write_time("copy"), fs::last_write_time("real"));
  // "real", "link" and "copy": the replacement went through the link and left no temporary file.
  EXPECT_EQ(CountEntries("."), 3);
}

TEST(FileSystem, AFailedReplacementOrCopyLeavesTheOldFileAndNothingElse) {
  const std::string content = test::RandomBytes(300000);
  WriteFile("source", content);
  for (const bool copy : {false, true}) {
    for (const Call call : {Call::kAllocate, Call::kOpen, Call::kRead, Call::kWrite, Call::kSync,
                            Call::kStatus, Call::kRename}) {
      // Lets the nth call of this kind and all later ones fail, with n rising until a run ends
      // before its nth call. So each such call gets its turn as the first to fail.
      for (int n = 1;; ++n) {
        WriteFile("folder/target", "old");
        FailNth fault(call, n, FailNth::kFromThenOn);
        bool done = false;
        try {
          done =
              (copy ? CopyFile("source", "folder/target") : ReplaceFile("folder/target", content))
                  .ok();
        } catch (const std::bad_alloc&) {
        }
        // The failures must stop before the checks, which read files themselves. Failing is
        // allowed only if the fault was reached, but success despite a fault is fine.
        const bool reached = fault.Stop();
        ASSERT_TRUE(ReadFile("folder/target") == (done ? content : "old"));
        ASSERT_EQ(CountEntries("folder"), 1);
        ASSERT_TRUE(done || reached);
        if (!reached) break;
      }
    }
  }
}

TEST(FileSystem, TreesAreMadeAndRemovedWithoutFollowingLinks) {
  EXPECT_TRUE(MakeFolders("a\\b/c\\").ok());
  EXPECT_TRUE(MakeFolders("a").ok());
  WriteFile("a/b/c/file", "");
  EXPECT_FALSE(MakeFolders("a/b/c/file/d").ok());
  fs::create_directory_symlink("a", "link");
  // Even with a separator at the end, the link alone is removed and not the tree behind it.
  EXPECT_TRUE(RemoveTree("link\\").ok());
  EXPECT_TRUE(Exists("a/b/c/file"));
  EXPECT_TRUE(RemoveTree("a").ok());
  EXPECT_EQ(CountEntries("."), 0);
}

constexpr int kCannotDenyAccess = 2;
constexpr int kDepth = 40;

// A folder deep in the tree can be listed, but neither changed nor left through "..".
QEL_TEST_PEER(EmptyPastAClosedFolder) {
  // A process with special rights ignores permission bits, so the test means nothing unless they
  // can be dropped. The status 2 tells the parent to skip.
  if (!test::DropFilePermissionOverrides()) return kCannotDenyAccess;
  std::vector<std::string> removed;
  const Status emptied = EmptyFolder("tree", [&](const std::string& path, bool, Status status) {
    if (status.ok()) removed.push_back(path);
  });
  EXPECT_EQ(emptied.error(), EACCES);
  EXPECT_FALSE(removed.empty());
  return 0;
}

// A walk that cannot come back the short way finds the folder it left by name.
TEST(FileSystem, AWalkComesBackFromAFolderThatCannotBeLeft) {
  fs::path closed = "tree";
  for (int level = 0; level < kDepth; ++level) closed /= "d";
  WriteFile(closed / "kept", "");
  WriteFile(closed.parent_path() / "z", "");
  // Without the right to search, the folder's names can be listed, but "kept" can't be reached and
  // ".." can't be followed. That "z" beside it is gone shows that the walk went on in the parent.
  fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
  const int status = test::RunProgram(test::Peer("EmptyPastAClosedFolder")).status;
  // Gives the rights back before anything else, since looking for "kept" needs them.
  fs::permissions(closed, fs::perms::owner_all);
  if (status == kCannotDenyAccess) GTEST_SKIP() << "access cannot be denied here";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(closed / "kept"));
  EXPECT_FALSE(fs::exists(closed.parent_path() / "z"));
}

}  // namespace
}  // namespace qel::platform
