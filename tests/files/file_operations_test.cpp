/*
 * Covers searching one folder or a whole tree, access checks, making and removing files and
 * folders, and the sorting of paths into absolute and relative. The search tests turn all results
 * into one string, so order, separators and folder flags are compared at once. The removal tests
 * then use the same searches to show what is left. Denied listing is tried in a peer process,
 * since it has to give up its privileges first.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/file_search.h>
#include <qeldiag/files/folders.h>

#include <filesystem>

#include "files/handles.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// The results, separated by blanks; a folder's is followed by its flag.
std::string Results(auto first, auto next, auto close, const char* pattern, bool with_folders) {
  std::string results;
  void* search = nullptr;
  const char* path = nullptr;
  uint32_t folder = 0;
  // Folders are reported only to a caller that passes a flag; without one they are left out.
  uint32_t* const flag = with_folders ? &folder : nullptr;
  QELERR result = first(pattern, &search, &path, flag);
  for (; result == QEL_OK; result = next(search, &path, flag)) {
    results += (results.empty() ? "" : " ") + std::string(path);
    // `folder` is not reset between results, so a search has to write 0 for each file that follows
    // a folder.
    if (folder != 0) results += "=" + std::to_string(folder);
  }
  EXPECT_EQ(result, FILE_NOMORE_WARN);
  // The end can be asked for again, even where the first call already found nothing.
  EXPECT_EQ(next(search, &path, flag), FILE_NOMORE_WARN);
  close(search);
  return results;
}

std::string InFolder(const char* pattern, bool with_folders = false) {
  return Results(kQelFindFirst, kQelFindNext, kQelFindClose, pattern, with_folders);
}

std::string InTree(const char* pattern, bool with_folders = false) {
  return Results(kQelFindFirstEx, kQelFindNextEx, kQelFindCloseEx, pattern, with_folders);
}

TEST(FileSearch, OneFolderComesSortedAndIgnoresCase) {
  for (const char* name : {"d/b.TXT", "d/a.txt", "d/C.txtx", "d/plain", "d/sub/x", "d/é.c"}) {
    WriteFile(name, "");
  }
  // Results keep the separator of the pattern, and the order ignores case: a, b, C.
  EXPECT_EQ(InFolder("d\\*.txt"), "d\\a.txt d\\b.TXT");
  EXPECT_EQ(InFolder("d/*.t*"), "d/a.txt d/b.TXT d/C.txtx");
  // As on Windows, "*.*" also takes names without a dot.
  EXPECT_EQ(InFolder("d/*.*", true), "d/a.txt d/b.TXT d/C.txtx d/plain d/sub=16 d/é.c");
  EXPECT_EQ(InFolder("d/?.?"), "d/é.c");
  EXPECT_EQ(InFolder("d/plain"), "d/plain");
  // "d/s*" matches only the folder d/sub, which is not reported without a flag. A name without
  // wildcards is compared with its case, so "d/PLAIN" finds nothing.
  for (const char* pattern : {"d/s*", "d/PLAIN", "d/", "missing/*", "D:\\*", ""}) {
    EXPECT_EQ(InFolder(pattern), "") << pattern;
  }

  void* search = nullptr;
  const char16_t* path = nullptr;
  ASSERT_EQ(kQelFindFirstW(u"d/*.c", &search, &path, nullptr), QEL_OK);
  EXPECT_EQ(std::u16string(path), u"d/é.c");
  EXPECT_EQ(std::u16string(kQelFindFoundW(search)), u"é.c");
  EXPECT_EQ(kQelFindClose(search), QEL_OK);
}

TEST(FileSearch, ATreeIsWalkedDepthFirstAndLinksAreNotEntered) {
  for (const char* name : {"t/a.c", "t/m/b.c", "t/m/n/c.c", "t/m/n/d.h", "t/z.c"})
    WriteFile(name, "");
  // The link leads back to `t` itself, so a walk that entered it would go round in circles.
  fs::create_directory_symlink(".", "t/up");
  // With a pattern after "**" the files of deeper folders come first; with "**" at the end, a
  // folder's content stands at the folder's place in the order.
  EXPECT_EQ(InTree("t/**/*.c"), "t/m/n/c.c t/m/b.c t/a.c t/z.c");
  EXPECT_EQ(InTree("t\\**"), "t\\a.c t\\m\\b.c t\\m\\n\\c.c t\\m\\n\\d.h t\\z.c");
  EXPECT_EQ(InTree("t/**/*", true), "t/a.c t/m/b.c t/m/n/c.c t/m/n/d.h t/z.c");
  EXPECT_EQ(InTree("t/m/**", true),
            "t/m/.=1 t/m/..=1 t/m/b.c t/m/n=1 t/m/n/.=1 t/m/n/..=1 t/m/n/c.c t/m/n/d.h");
  EXPECT_EQ(InTree("**/n/d.h"), "t/m/n/d.h");
  EXPECT_EQ(InTree("t/*/*.c"), "t/m/b.c");
  // A separator at the end asks for folders only. The link is listed as one, though it is not
  // entered.
  EXPECT_EQ(InTree("t/?*/", true), "t/.=1 t/..=1 t/m=1 t/up=1");
  EXPECT_EQ(InTree("t/m/", true), "t/m=1");
  EXPECT_EQ(InTree("missing/**/*.c"), "");
}

TEST(FileOperations, AccessKnowsEveryKindOfName) {
  WriteFile("locked", "");
  EXPECT_EQ(kQelSetReadOnlyU8("locked"), QEL_OK);
  const struct {
    const char* name;
    int access;
    QELERR result;
  } cases[] = {
      {nullptr, 0, QEL_OK},
      {"locked", 4, QEL_OK},
      {"locked", 6, FILE_ACCESS_ERR},
      {".", 6, QEL_OK},
      {"locked/x", 0, FILE_NOTFOUND_ERR},
      {"\\\\server\\share", 0, FILE_NOTFOUND_ERR},
      {"*8,8", 2, QEL_OK},
      {"*nothing", 0, FILE_NOTFOUND_ERR},
      {"zip::none.zip/:/a", 4, QEL_OK},
      {"zip::none.zip/:/a", 2, FILE_ACCESS_ERR},
      {"zip::none.zip", 0, FILE_NOTFOUND_ERR},
  };
  // A member of an archive passes a check for reading without being looked up, since none.zip does
  // not exist, but never one for writing.
  for (const auto& c : cases) EXPECT_EQ(kQelAccessU8(c.name, c.access), c.result) << c.name;
  EXPECT_EQ(TakeRecordedTexts(), "");
  // Mode 1 is not valid and leaves a recorded text; the failures above leave none.
  EXPECT_EQ(kQelAccessW(u"locked", 1), FILE_NOTFOUND_ERR);
  EXPECT_EQ(TakeRecordedTexts(), "locked (1, Invalid argument)");

  EXPECT_EQ(kQelIsFileOrDirW(u"C:\\"), QEL_FOLDER_ENTRY);
  EXPECT_EQ(kQelIsFileOrDirU8("gzip::none"), QEL_FILE_ENTRY);
  EXPECT_EQ(kQelIsFileOrDirU8("none"), QEL_NO_ENTRY);
  EXPECT_EQ(Refusal("locked", kCreate), FILE_ACCESS_ERR);
}

TEST(FileOperations, RemovalByPatternTakesFilesOnlyAndGoesOnAfterAFailure) {
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp/inner", "other"}) WriteFile(name, "");
  kQelSetReadOnlyU8("a.tmp");
  // The read-only a.tmp makes the call fail, yet b.tmp after it is removed. The folder c.tmp
  // matches but is passed over.
  EXPECT_EQ(kQelRemoveU8("./*.tmp"), FILE_REMOVE_ERR);
  EXPECT_EQ(kQelRemoveU8("./*.none"), QEL_OK);
  EXPECT_EQ(InFolder("*", true), "a.tmp c.tmp=16 other");
  EXPECT_EQ(kQelDeleteU8("c.tmp"), FILE_REMOVE_ERR);
  EXPECT_EQ(kQelRmdirU8("c.tmp"), FILE_REMOVE_ERR);
  // A plain name that is missing is a failure, while a pattern without a match is not.
  EXPECT_EQ(kQelRemoveU8("none"), FILE_REMOVE_ERR);
  EXPECT_EQ(kQelMkdirU8("other"), FILE_CREATE_ERR);
  EXPECT_EQ(kQelMkdirU8("x/y"), FILE_CREATE_ERR);
  EXPECT_EQ(kQelMkdirU8("x"), QEL_OK);
  EXPECT_EQ(kQelRmdirW(u"x"), QEL_OK);
}

TEST(FileOperations, RemovalNeverLeavesItsFolder) {
  // Names with backslashes are single files here; read as paths, they would lead to outside/kept.
  // "a*" would act as a pattern if it were searched again, and FF is not valid UTF-8.
  for (const char* name : {"outside/kept", "tree/sub/file", "tree/..\\outside\\kept", "tree/a*",
                           "flat/..\\outside\\kept", "flat/\xFF"}) {
    WriteFile(name, "");
  }
  for (const char* link : {"tree/link", "link"}) {
    fs::create_directory_symlink(fs::absolute("outside"), link);
  }
  // "link/" removes the link, not what it leads to, and "flat\*" empties the folder but keeps it.
  for (const char* name : {"tree", "link/", "flat\\*"})
    EXPECT_EQ(kQelRemoveU8(name), QEL_OK) << name;
  EXPECT_EQ(InFolder("*", true), "flat=16 outside=16");
  EXPECT_EQ(InTree("**"), "outside/kept");
}

constexpr int kCannotDenyListing = 2;

QEL_TEST_PEER(RemoveFromUnlistedFolder) {
  if (!DropFilePermissionOverrides()) return kCannotDenyListing;
  // Should the folder still open, the denial has no effect here and the checks would prove
  // nothing.
  if (DIR* listed = opendir("unlisted")) {
    closedir(listed);
    return kCannotDenyListing;
  }
  EXPECT_EQ(kQelRemoveU8("unlisted/*.txt"), FILE_REMOVE_ERR);
  EXPECT_EQ(RmDelFolderContentsU8("unlisted"), FILE_REMOVE_ERR);
  EXPECT_EQ(kQelRemoveU8("unlisted"), FILE_REMOVE_ERR);
  EXPECT_EQ(RmDelFolderContentsU8("outer"), FILE_REMOVE_ERR);
  return 0;
}

// A folder that cannot be listed may hold anything: what stays there is a failure.
TEST(FileOperations, RemovalFailsInAFolderThatCannotBeListed) {
  for (const char* name : {"unlisted/a.txt", "outer/unlisted/b.txt", "outer/c"}) {
    WriteFile(name, "");
  }
  for (const char* folder : {"unlisted", "outer/unlisted"}) {
    // Without read permission the names cannot be listed, though a file whose name is known could
    // still be deleted.
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
  }
  const int status = RunProgram(Peer("RemoveFromUnlistedFolder")).status;
  for (const char* folder : {"unlisted", "outer/unlisted"}) {
    fs::permissions(folder, fs::perms::owner_all);
  }
  if (status == kCannotDenyListing) GTEST_SKIP() << "listing cannot be denied here";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists("unlisted/a.txt"));
  EXPECT_TRUE(fs::exists("outer/unlisted/b.txt"));
  // The failure in outer/unlisted does not stop the removal of its neighbour.
  EXPECT_FALSE(fs::exists("outer/c"));
}

TEST(FileOperations, PathForms) {
  const struct {
    const char* path;
    // Both can be false: "C:a" depends on a drive's current folder, and "*a" and "zip:" are no
    // plain paths. "zi" lacks the colon and is an ordinary name.
    bool absolute, relative;
  } cases[] = {{"", false, false},     {"a", false, true},     {"/a", true, false},
               {"\\\\a", true, false}, {"C:/a", true, false},  {"C:a", false, false},
               {"*a", false, false},   {"zip:", false, false}, {"zi", false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
    EXPECT_EQ(isRelativePath(c.path), c.relative) << c.path;
  }
  EXPECT_FALSE(isRelativePath(u"gzip::a"));
  // The folder is cut off with any run of separators after it. A path that is not inside it is cut
  // down to its last part, so "a/b\c" gives "c".
  EXPECT_STREQ(RelativePathTo("a/b", "a/b//\\c/d"), "c/d");
  EXPECT_STREQ(RelativePathTo("x", "a/b\\c"), "c");
  EXPECT_STREQ(RelativePathTo("x", "c"), "c");

  const fs::path before = fs::current_path();
  {
    // The destructor goes back to the old folder at the end of this block.
    const SaveCWD saved;
    fs::current_path("/");
  }
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace qel::test
