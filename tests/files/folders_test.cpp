/*
 * Checks the folder getters, the search for the data folder and recursive deletion against real
 * folders below a scratch root. Answers in the library's path form are compared with native paths,
 * which QelFromNativePath and QelToNativePath convert. Where a case needs its own environment,
 * descriptor limit or process exit, the test starts a named peer, which reports over lines of text
 * while the test looks at the disk. Some tests and peers take turns: the peer waits after each
 * report until the test has changed the folders and written a line back.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/platform/native_path.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/utf.h>
#include <qeldiag/settings/handles.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// The buffer starts with a text that no getter should return, so a getter that reports success
// without writing is caught by the comparison in the caller. The parameter type picks between this
// overload and the wide one.
std::string Get(QELERR (*getter)(char*, int), QELERR expected = QEL_OK) {
  char path[1024] = "untouched";
  EXPECT_EQ(getter(path, sizeof path), expected);
  return path;
}

// Passes the size in char16_t units, not bytes, and turns the answer into UTF-8, so that both
// variants of a getter can be held against one expected string.
std::string Get(QELERR (*getter)(char16_t*, int), QELERR expected = QEL_OK) {
  char16_t wide[1024] = u"untouched";
  EXPECT_EQ(getter(wide, std::size(wide)), expected);
  char path[1024];
  wcs_to_u8str(wide, path, sizeof path);
  return path;
}

// Takes a native path relative to the scratch root. A slash at its end survives the join, so an
// expected folder has to be written with one.
std::string InScratch(const std::string& path) {
  return QelFromNativePath((ScratchRoot() / path).string());
}

TEST(Folders, LieWhereTheEnvironmentSays) {
  RmSetAppName("Äpp");
  char process[40];
  // The process number is padded to six digits, so process 1234 gets the folder 001234.
  std::snprintf(process, sizeof process, "tmp/Quorvane/Äpp/%06d/", getpid());
  const struct {
    QELERR (*narrow)(char*, int);
    QELERR (*wide)(char16_t*, int);
    std::string path;
    // False for folders that the getter only names and does not create.
    bool exists = true;
  } cases[] = {
      {RmGetProfilePath, RmGetProfilePathW, "home/Quorvane/Äpp/"},
      {RmGetUserRoamingAppPath, RmGetUserRoamingAppPathW, "home/.config/Quorvane/Äpp/"},
      {RmGetUserAppPath, RmGetUserAppPathW, "home/.local/share/Quorvane/Äpp/"},
      {RmGetAllUserAppPath, RmGetAllUserAppPathW, "all-users/Quorvane/Äpp/"},
      {RmGetVelmorAllUserAppPath, RmGetVelmorAllUserAppPathW, "all-users/Quorvane/MKIT22-data/"},
      {RmGetMyDocumentsPath, RmGetMyDocumentsPathW, "home/Documents/", false},
      {RmGetMyPicturesPath, RmGetMyPicturesPathW, "home/Pictures/", false},
      {RmGetSysTemp, RmGetSysTempW, "tmp/"},
      {RmGetProcessTemp, RmGetProcessTempW, process},
  };
  // The disk is looked at between the two calls, so the narrow getter alone has to account for the
  // folder.
  for (const auto& [narrow, wide, path, exists] : cases) {
    EXPECT_EQ(Get(narrow), InScratch(path));
    EXPECT_EQ(fs::is_directory(ScratchRoot() / path), exists) << path;
    EXPECT_EQ(Get(wide), InScratch(path));
  }
  EXPECT_EQ(Get(RmGetWinSysPathW), "C:\\usr");
  // The link names the program itself. Removing the file name leaves the slash at the end, which
  // the getter's answer has too.
  EXPECT_EQ(QelToNativePath(Get(RmGetExePathW)),
            fs::read_symlink("/proc/self/exe").remove_filename());
  // Mode 01777 lets every user create entries, while the sticky bit keeps them from removing those
  // of others. Both levels of the folder for all users need it, or the first user to run a program
  // would shut out the rest.
  for (const char* level : {"all-users/Quorvane", "all-users/Quorvane/Äpp"}) {
    EXPECT_EQ(fs::status(ScratchRoot() / level).permissions(), fs::perms{01777});
  }
  // The same company folder below the user's home must not be opened up like that.
  EXPECT_NE(fs::status(ScratchRoot() / "home/Quorvane").permissions(), fs::perms{01777});

  // A colon and a byte that is not valid UTF-8 are both legal in a Linux file name. They have to
  // survive the trip through char16_t and back, and the folder made on disk must carry the same
  // bytes.
  setenv("XDG_DATA_HOME", (ScratchRoot() / "odd:\xFF/").c_str(), 1);
  EXPECT_EQ(Get(RmGetUserAppPathW), InScratch("odd:\xFF/Quorvane/Äpp/"));
  EXPECT_TRUE(fs::exists(ScratchRoot() / "odd:\xFF/Quorvane/Äpp"));
}

TEST(Folders, NamesAndPathsAreCutToFit) {
  // Static, because the callback is a lambda without captures and can reach only variables of
  // static duration.
  static std::vector<std::string> tags;
  set_invalid_parameter_CB([](const char* tag) { tags.emplace_back(tag); });
  // Of 70 characters 63 are kept, and the cut is reported through the callback rather than by a
  // failing result.
  RmSetCompanyName(std::string(70, 'c').c_str());
  EXPECT_EQ(Get(RmGetCompanyName), std::string(63, 'c'));
  RmSetCompanyName("");
  EXPECT_EQ(Get(RmGetCompanyName), "Quorvane");
  // Room for three characters and the terminating null, so MKIT22 arrives as MKI.
  char small[4];
  EXPECT_EQ(RmGetAppName(small, sizeof small), QEL_OK);
  EXPECT_STREQ(small, "MKI");
  EXPECT_EQ(RmGetExePath(small, sizeof small), QEL_OK);
  EXPECT_STREQ(small, "C:\\");
  EXPECT_EQ(RmGetSysTemp(small, -1), QEL_OK);
  // In order: the company name of 70 characters, the two answers cut to four bytes, and the
  // negative size. Calls that fit add no tag, so the list also shows that nothing else complained.
  EXPECT_THAT(tags,
              testing::ElementsAre("cpy_r small", "cpy_r small", "cpy_r small", "cpy_r params"));
  // A missing buffer, unlike one that is too small, is an error in the result itself.
  EXPECT_EQ(RmGetDllPathW(nullptr, 100), API_PARAMETER_ERR);
}

TEST(Folders, ATemporaryFolderIsNeverOneThatOthersCanChange) {
  const std::string own = "tmp/qeldiag-" + std::to_string(geteuid());
  // From here on others may create entries in the temporary folder, so the getter has to step down
  // into a folder of the user's own, named after the effective user id and closed to everyone
  // else.
  fs::permissions(ScratchRoot() / "tmp", fs::perms{01777});
  EXPECT_EQ(Get(RmGetSysTemp), InScratch(own + "/"));
  EXPECT_EQ(fs::status(ScratchRoot() / own).permissions(), fs::perms::owner_all);

  // Opening the folder in use to all makes it unfit, and the next call has to move on to a name
  // with a further suffix.
  fs::permissions(ScratchRoot() / own, fs::perms::all);
  const std::string fresh = Get(RmGetSysTemp);
  EXPECT_THAT(fresh, testing::StartsWith(InScratch(own + "-")));
  // Now a link stands under the usual name. The getter must neither follow it nor choose again,
  // but stay with the folder it moved to.
  fs::remove_all(ScratchRoot() / own);
  fs::create_directory_symlink(ScratchRoot() / "home", ScratchRoot() / own);
  EXPECT_EQ(Get(RmGetSysTemp), fresh);
  EXPECT_THAT(Get(RmGetProcessTempW), testing::StartsWith(fresh + "Quorvane\\"));
}

// Leaves an error record, which goes into the temporary folder, then tells both temporary folders.
QEL_TEST_PEER(TellTemporaryFolders) {
  // Has to be set before the error is recorded, as the test looks for QelErr.log in the folder
  // that is told next.
  sts_dumpError = true;
  _kQelSetError(FILE_OPEN_ERR, 0, "recorded", 0, "a.cpp", 1);
  Say(QelToNativePath(Get(RmGetSysTemp)));
  Say(QelToNativePath(Get(RmGetProcessTemp)));
  return 0;
}

// Where others can write, another user may have taken our usual name first.
TEST(Folders, ATemporaryFolderTakenByAnotherUserGivesWayToAFreshOne) {
  const fs::path shared = ScratchRoot() / "shared";
  const fs::path usual = shared / ("qeldiag-" + std::to_string(geteuid()));
  // Each entry puts something under the usual name that the library must not accept as its folder.
  const struct {
    const char* taken_as;
    void (*take)(const fs::path& usual);
  } ways[] = {
      {"file", [](const fs::path& usual) { WriteFile(usual, ""); }},
      {"link",
       [](const fs::path& usual) { fs::create_directory_symlink(ScratchRoot() / "home", usual); }},
      {"folder open to all",
       [](const fs::path& usual) {
         fs::create_directory(usual);
         fs::permissions(usual, fs::perms::all);
       }},
      {"folder of another user",
       [](const fs::path& usual) {
         // The two-argument form copies the attributes of the home folder, so the new folder
         // differs from a usable one by its owner, not by odd permissions.
         fs::create_directory(usual, ScratchRoot() / "home");
         // Only root can give a folder away. Without that right the folder is removed again, which
         // tells the loop below to leave the case out.
         if (geteuid() != 0 || chown(usual.c_str(), 4242, 4242) != 0) fs::remove(usual);
       }},
  };
  for (const auto& [taken_as, take] : ways) {
    SCOPED_TRACE(taken_as);
    fs::remove_all(shared);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms{01777});
    take(usual);
    // symlink_status looks at the link itself, so a link counts as present whatever it points to.
    if (!fs::exists(fs::symlink_status(usual))) continue;
    std::string first;
    // Two processes run one after the other with the usual name still taken. The second must find
    // the folder that the first one made instead of making another.
    for (int run = 0; run < 2; ++run) {
      Process peer(Peer("TellTemporaryFolders"), {"TMPDIR=" + shared.string()});
      const std::string temp = peer.ReadLine();
      const std::string process = peer.ReadLine();
      EXPECT_EQ(peer.Wait().status, 0);
      // The processes of one user agree on the folder.
      if (run == 0) first = temp;
      EXPECT_EQ(temp, first);
      // The hyphen matters: without it the usual name itself, which is taken, would pass as well.
      EXPECT_THAT(temp, testing::StartsWith(usual.string() + '-'));
      EXPECT_THAT(process, testing::StartsWith(temp + "Quorvane/MKIT22/"));
      // lstat does not follow links, so a link to a proper folder would fail the check for a
      // directory.
      struct stat found = {};
      EXPECT_EQ(lstat(temp.c_str(), &found), 0);
      EXPECT_TRUE(S_ISDIR(found.st_mode));
      EXPECT_EQ(found.st_uid, geteuid());
      // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
      // too.
      EXPECT_EQ(found.st_mode & 07777, 0700u);
      EXPECT_TRUE(fs::exists(temp + "QelErr.log"));
    }
  }
  // An empty folder name put in front of these names would have led to the root folder.
  EXPECT_FALSE(fs::exists("/QelErr.log"));
  EXPECT_FALSE(fs::exists("/Quorvane"));
}

// Exit status by which the peer says that the case cannot be tried here. The test turns it into a
// skip instead of a failure.
constexpr int kCannotDenyWriting = 2;

// Root writes everywhere; without that right it may write where an ordinary user may.
QEL_TEST_PEER(TellSystemTemp) {
  if (!DropFilePermissionOverrides()) return kCannotDenyWriting;
  Say(QelToNativePath(Get(RmGetSysTemp)));
  return 0;
}

// A $TMPDIR where we may not make our folder gives way to /tmp, with the same checks. Our folder
// there goes again if it was not there before.
TEST(Folders, ATemporaryFolderWhereWeMayNotWriteGivesWayToTmp) {
  const std::string usual = "/tmp/qeldiag-" + std::to_string(geteuid());
  // This is the real /tmp, outside the scratch root, so the test has to remember whether the
  // folder was there before it removes anything.
  const bool had_usual = fs::exists(fs::symlink_status(usual));
  fs::create_directory("locked");
  // Readable and searchable but not writable, so nothing can be created inside, even by its owner.
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory("of another user");
  std::vector<std::string> unusable = {fs::absolute("locked").string()};
  // What is unusable depends on who runs the test: an ordinary user cannot write to /usr, while
  // root can hand a folder to someone else and then try it without its special rights.
  if (geteuid() != 0) unusable.push_back("/usr");
  if (geteuid() == 0 && chown("of another user", 4242, 4242) == 0) {
    unusable.push_back(fs::absolute("of another user").string());
  }
  for (const std::string& folder : unusable) {
    SCOPED_TRACE(folder);
    Process peer(Peer("TellSystemTemp"), {"TMPDIR=" + folder});
    const std::string temp = peer.ReadLine();
    const int status = peer.Wait().status;
    if (status == kCannotDenyWriting) GTEST_SKIP() << "root's rights cannot be dropped here";
    EXPECT_EQ(status, 0);
    // No hyphen follows here, so both the usual name and a fresh one with a suffix are accepted,
    // whichever /tmp allows.
    EXPECT_THAT(temp, testing::StartsWith(usual));
    EXPECT_THAT(temp, testing::EndsWith("/"));
  }
  fs::permissions("locked", fs::perms::owner_all);
  std::error_code still_in_use;
  // Removes the folder only if it is empty. With the error code passed in, a folder that another
  // process still fills stays, and no exception is thrown.
  if (!had_usual) fs::remove(usual, still_in_use);
}

// Tells both temporary folders and leaves a file in the process's, twice: before and after the
// test has taken away what stood in the way of the usual name.
QEL_TEST_PEER(UseTemporaryFoldersTwice) {
  for (const char* file : {"first", "second"}) {
    const std::string process = QelToNativePath(Get(RmGetProcessTemp));
    WriteFile(process + file, "");
    // Both folders go out on one line. The test splits it at the first space, so the first path
    // must not contain one.
    Say(QelToNativePath(Get(RmGetSysTemp)) + ' ' + process);
    // Blocks until the test has made its change, so the second round surely sees it.
    Hear();
  }
  return 0;
}

// Files made in the process's temporary folder go at exit, wherever the usual name leads meanwhile.
// The process moves only from a folder that others may change now.
TEST(Folders, AProcessKeepsOneTemporaryFolderAndRemovesWhatItMade) {
  const fs::path shared = ScratchRoot() / "shared";
  const fs::path usual = shared / ("qeldiag-" + std::to_string(geteuid()));
  const struct {
    const char* case_name;
    void (*take)(const fs::path& usual);
    void (*change)(const fs::path& usual, const fs::path& chosen);
    // Whether the second answer must differ from the first.
    bool moves;
  } cases[] = {
      {"file taken away", [](const fs::path& usual) { WriteFile(usual, ""); },
       [](const fs::path& usual, const fs::path&) { fs::remove(usual); }, false},
      {"folder of another user taken away",
       [](const fs::path& usual) {
         fs::create_directory(usual);
         if (geteuid() != 0 || chown(usual.c_str(), 4242, 4242) != 0) fs::remove(usual);
       },
       [](const fs::path& usual, const fs::path&) { fs::remove(usual); }, false},
      {"own folder opened to all", [](const fs::path&) {},
       [](const fs::path&, const fs::path& chosen) { fs::permissions(chosen, fs::perms::all); },
       true},
  };
  for (const auto& [case_name, take, change, moves] : cases) {
    SCOPED_TRACE(case_name);
    fs::remove_all(shared);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms{01777});
    take(usual);
    // A case that stays put needs something under the usual name to begin with. The case that
    // moves starts with that name free, so it must not be left out here.
    if (!moves && !fs::exists(fs::symlink_status(usual))) continue;
    Process peer(Peer("UseTemporaryFoldersTwice"), {"TMPDIR=" + shared.string()});
    const std::string first = peer.ReadLine();
    // The peer is waiting at this point, so the change falls between its two rounds. The text
    // before the space is the temporary folder in use.
    change(usual, first.substr(0, first.find(' ')));
    peer.WriteLine("changed");
    const std::string second = peer.ReadLine();
    peer.WriteLine("done");
    EXPECT_EQ(peer.Wait().status, 0);
    EXPECT_EQ(second != first, moves) << first << "\n" << second;
    // After a move the folder left behind has to be cleaned as well as the new one. Without a move
    // both entries are the same and the check just runs twice.
    for (const std::string& folders : {first, second}) {
      const std::string process = folders.substr(folders.find(' ') + 1);
      EXPECT_THAT(process, testing::StartsWith(shared.string()));
      EXPECT_FALSE(fs::exists(process)) << process;
    }
  }
}

// Once others may change the folder that the process left, its old path may lead anywhere: the
// removal at exit must not follow a link put in there to another folder that has the same names.
TEST(Folders, AProcessRemovesNothingThatALinkInALeftFolderLeadsTo) {
  const fs::path shared = ScratchRoot() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms{01777});
  Process peer(Peer("UseTemporaryFoldersTwice"), {"TMPDIR=" + shared.string()});
  const std::string first = peer.ReadLine();
  const fs::path chosen = first.substr(0, first.find(' '));
  // The path ends with a slash, so parent_path takes off only that slash and still names the
  // process's own folder.
  const fs::path process = fs::path(first.substr(first.find(' ') + 1)).parent_path();
  // The first component below the chosen folder: for Quorvane/MKIT22/001234 that is Quorvane.
  const fs::path company = chosen / fs::relative(process, chosen).begin()->string();
  fs::permissions(chosen, fs::perms::all);
  // What another user may do there now: put the company's folder aside, and a link in its place.
  const fs::path elsewhere = ScratchRoot() / "elsewhere";
  // Rebuilds the same names below the other folder, so that the process's old path leads through
  // the link to a folder that really exists.
  fs::create_directories(elsewhere / fs::relative(process, company));
  WriteFile(elsewhere / fs::relative(process, company) / "kept", "");
  fs::rename(company, chosen / "aside");
  fs::create_directory_symlink(elsewhere, company);
  peer.WriteLine("changed");
  // Waits for the second answer, so the process has already moved on when it is told to finish.
  peer.ReadLine();
  peer.WriteLine("done");
  EXPECT_EQ(peer.Wait().status, 0);
  EXPECT_TRUE(fs::exists(elsewhere / fs::relative(process, company) / "kept"));
}

QEL_TEST_PEER(TellDataFolder) {
  Say(QelToNativePath(Get(RmGetDataPathW)));
  // The test has the library loaded through the relative path a/lib. After this change of folder
  // the answer must still be the absolute one.
  fs::current_path("/");
  Say(QelToNativePath(Get(RmGetDllPath)));
  return 0;
}

TEST(Folders, TheDataFolderIsFoundAroundTheLibrary) {
  const std::string top = fs::canonical(".").string() + '/';
  fs::create_directories("a/lib");
  // The peer has to load this copy, since the search for the data folder starts from where the
  // library lies.
  fs::copy_file(QelToNativePath(Get(RmGetDllPath)) + "libqeldiag.so.1", "a/lib/libqeldiag.so.1");
  // Each marker beats all those before it.
  const std::pair<std::string, std::string> markers[] = {
      {"a/lib/", "no marker"}, {"Data/", "charsettable.chr"}, {"a/lib/", "charsettable.chr"},
      {"Data/", "ErrMsg.txz"}, {"a/lib/Data/", "ErrMsg.txz"}, {"a/Data/", "ErrMsg.txz"},
      {"a/lib/", "ErrMsg.txz"}};
  // The files stay from round to round, so each round adds one marker to all the earlier ones. The
  // first round has none that counts and falls back to the library's own folder.
  for (const auto& [folder, marker] : markers) {
    WriteFile(folder + marker, "");
    EXPECT_EQ(RunProgram(Peer("TellDataFolder"), {"LD_LIBRARY_PATH=a/lib"}).output,
              top + folder + '\n' + top + "a/lib/\n");
  }

  // A path set by the caller comes back as it is, neither made absolute nor given a separator at
  // its end.
  RmSetDataPath("as/given");
  EXPECT_EQ(Get(RmGetDataPathW), "as/given");
  RmSetDataPath(nullptr);
  EXPECT_EQ(Get(RmGetDataPath), ".\\");
}

TEST(Folders, EmptyingNeverLeavesTheFolder) {
  WriteFile("outside/precious", "");
  // Names that go wrong if deletion passes them through the library's path form: the backslashes
  // are part of a single file name here, the star is no pattern, C: is a plain folder, and the
  // last is not valid UTF-8.
  for (const char* name : {"a", "sub/deeper/b", "..\\outside\\precious", "*", "C:/c", "\xFF"}) {
    WriteFile(fs::path("doomed") / name, "");
  }
  // A link's target is taken from the folder that holds the link, so both links lead to the folder
  // outside. Only the links themselves may go.
  fs::create_directory_symlink("../../outside", "doomed/sub/link");
  fs::create_symlink("../outside/precious", "doomed/file link");
  EXPECT_EQ(RmDelFolderContentsW(u"doomed"), QEL_OK);
  EXPECT_TRUE(fs::is_empty("doomed"));

  // Nothing to empty counts as success, and a file given in place of a folder is left alone.
  for (const char* nothing :
       {"missing", "", "outside/precious", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(RmDelFolderContentsU8(nothing), QEL_OK);
  }
  EXPECT_TRUE(fs::exists("outside/precious"));
}

constexpr int kDeepTree = 1100;
// Soft and hard limit alike. Holding one descriptor open per level would fail long before level
// 1100.
constexpr rlimit kFewDescriptors = {64, 64};

QEL_TEST_PEER(RemoveDeepTrees) {
  // Set in the peer, because a lowered hard limit could not be raised again in the test's own
  // process.
  if (setrlimit(RLIMIT_NOFILE, &kFewDescriptors) != 0) return 2;
  EXPECT_EQ(RmDelFolderContentsU8("emptied"), QEL_OK);
  EXPECT_EQ(kQelRemoveU8("removed"), QEL_OK);
  return 0;
}

// Far deeper than a process may have descriptors open, and than a path may be long.
TEST(Folders, TreesOfAnyDepthAreEmptiedAndRemoved) {
  WriteFile("outside/precious", "");
  const std::string outside = fs::absolute("outside").string();
  for (const char* top : {"emptied", "removed"}) {
    fs::create_directory(top);
    // The tree is built relative to an open folder, so its full path is never spelled out, and no
    // more than two of its folders are open at a time.
    int folder = open(top, O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < kDeepTree; ++level) {
      ASSERT_EQ(mkdirat(folder, "d", 0700), 0);
      const int deeper = openat(folder, "d", O_RDONLY | O_DIRECTORY);
      close(folder);
      ASSERT_GE(folder = deeper, 0);
      // A link and a file lie near the top and at levels 1097 to 1099, so links are met both early
      // and at the very bottom.
      if (level == 3 || level >= kDeepTree - 3) {
        ASSERT_EQ(symlinkat(outside.c_str(), folder, "link"), 0);
        close(openat(folder, "file", O_WRONLY | O_CREAT, 0600));
      }
    }
    close(folder);
  }
  EXPECT_EQ(RunProgram(Peer("RemoveDeepTrees")).status, 0);
  EXPECT_TRUE(fs::is_empty("emptied"));
  EXPECT_FALSE(fs::exists("removed"));
  EXPECT_TRUE(fs::exists("outside/precious"));
}

TEST(Folders, EmptyingGoesOnPastWhatMustStay) {
  for (const char* name : {"f/a", "f/sub/kept", "f/sub/z", "f/z"}) WriteFile(name, "");
  // Linux would let the file go, since removing it takes write permission on the folder only. It
  // is the library that spares files that are read-only.
  fs::permissions("f/sub/kept", fs::perms::owner_read);
  EXPECT_EQ(RmDelFolderContentsU8("f\\"), FILE_REMOVE_ERR);
  EXPECT_EQ(GetRmTLSData()->error.first, FILE_REMOVE_ERR);
  EXPECT_THAT(GetRmTLSData()->error.messages.str(), testing::HasSubstr("f\\sub\\kept"));
  // f/sub/z and f/z come after the spared file by name and are gone all the same. f/sub remains
  // because it is not empty.
  EXPECT_THAT(std::vector<fs::path>(fs::recursive_directory_iterator("f"), {}),
              testing::ElementsAre("f/sub", "f/sub/kept"));
}

}  // namespace
}  // namespace qel::test
