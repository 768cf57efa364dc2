/*
 * Builds zip archives through kQelZipZipU8 and kQelZipZipW and checks them from both sides: read
 * back by LoadAll and ReadByName, and by unzip, 7z and Python's zipfile. The tests use relative
 * names in the current folder, so each later step sees the files that earlier ones left there. The
 * second half makes an operation fail, by damaged input, size limits, permissions or a held lock,
 * and compares the archive's bytes with a copy taken before. Steps that give up privileges or must
 * keep a limit run in a child process, whose exit status or output carries the result back.
 */
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "files/archive_support.h"

namespace qel::test {
namespace {

using testing::ElementsAre;
using testing::Key;

// Mode 0 adds to an archive that exists, where QELZIP_REPLACE starts a new one. Tests that call
// this repeatedly on one archive count on the earlier members staying.
QELERR Add(const char* archive, const char* file, const char* name = nullptr, int level = -1,
           const char* password = nullptr) {
  return kQelZipZipU8(archive, 0, file, name, level, password);
}

// Python's view of each member `i`, a line for each.
std::string Describe(const std::string& archive, const std::string& fields) {
  // `fields` is pasted as the arguments of print, so it may hold several expressions or a starred
  // one such as "*i.date_time". The archive's name stands between single quotes and must not
  // contain one.
  return Python("for i in zipfile.ZipFile('" + archive + "').infolist(): print(" + fields + ")");
}

TEST(ArchiveWriting, OtherProgramsExtractOurArchives) {
  const Members members = WriteSampleTree("tree");
  for (const int level : {0, 6}) {
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
      SCOPED_TRACE(testing::Message() << level << (password ? " encrypted" : ""));
      // The folder is given with both kinds of separator at its end. Member names must still be
      // relative to it: "deep/er/prose.txt", not "tree/deep/er/prose.txt".
      ASSERT_EQ(kQelZipZipW(u"a.zip", QELZIP_REPLACE, u"tree\\/", nullptr, level, password),
                QEL_OK);
      EXPECT_TRUE(LoadAll("a.zip", password) == members);
      // The four rounds share the folders u, s and p, so these are removed first; leftovers of one
      // round could otherwise hide or cause a difference in the next. The password is passed in
      // the plain rounds as well, where it has no effect.
      Shell(
          "rm -rf u s p && unzip -tq -P pw a.zip && unzip -q -P pw a.zip -d u && "
          "7z x -ppw -os a.zip && diff -r tree u && diff -r tree s");
      Python("zipfile.ZipFile('a.zip').extractall('p', pwd=b'pw')");
      Shell("diff -r tree p");
    }
  }
}

TEST(ArchiveWriting, FieldsFollowLevelNameAndPassword) {
  WriteFile("dir/text", Prose(1000));
  WriteFile("noise", RandomBytes(1000));
  // An empty inner name counts as none: the member is called "text", without its folder.
  for (const int level : {0, 1, 2, 5, 8, 12})
    EXPECT_EQ(Add("a.zip", "dir/text", "", level), QEL_OK);
  EXPECT_EQ(Add("a.zip", "noise", "é\\x"), QEL_OK);
  // The byte E9 alone is not UTF-8, so the name is stored as it is and without the UTF-8 flag.
  // Python then reads it as code page 437, where E9 is Θ.
  EXPECT_EQ(Add("a.zip", "noise", "not\xE9utf8"), QEL_OK);
  EXPECT_EQ(Add("a.zip", "noise", nullptr, 0, "pw"), QEL_OK);
  // The first six rows are the levels 0, 1, 2, 5, 8 and 12. Level 0 is stored (method 0), the
  // others deflated (8), and flag bits 1 and 2 tell the level: 0x6 for 1, 0x4 for 2, 0x2 for 8.
  // 0x800 marks a UTF-8 name, and 0x9 is encryption (bit 0) with a data descriptor (bit 3). In
  // 0x81a40000 the upper half is the Unix mode 0100644, which goes with system 3.
  EXPECT_EQ(Describe("a.zip",
                     "i.filename, i.compress_type, hex(i.flag_bits), i.create_system, "
                     "i.create_version, i.internal_attr, hex(i.external_attr)"),
            "text 0 0x0 0 20 0 0x0\n"
            "text 8 0x6 0 20 1 0x0\n"
            "text 8 0x4 0 20 1 0x0\n"
            "text 8 0x0 0 20 1 0x0\n"
            "text 8 0x2 0 20 1 0x0\n"
            "text 8 0x0 0 20 1 0x0\n"
            "é/x 8 0x800 3 20 0 0x81a40000\n"
            "notΘutf8 8 0x0 3 20 0 0x81a40000\n"
            "noise 0 0x9 0 20 0 0x0\n");
}

TEST(ArchiveWriting, TimesAreLocalAndStayWithinTheFormat) {
  // The format counts seconds in steps of two and years from 1980. So 23:58:57 comes back as
  // 23:58:56, and a date of 1975 is raised to the first moment of 1980.
  Shell("mkdir t && touch -d '2021-12-31 23:58:57' t/a && touch -d 1975-06-01 t/b");
  ASSERT_EQ(Add("a.zip", "t"), QEL_OK);
  EXPECT_EQ(Describe("a.zip", "*i.date_time"), "2021 12 31 23 58 56\n1980 1 1 0 0 0\n");
}

TEST(ArchiveWriting, SaltIsFreshAndLeavesTheHostsGeneratorAlone) {
  WriteFile("a", "the same");
  std::srand(7);
  const int expected = std::rand();
  for (const char* archive : {"1.zip", "2.zip"}) {
    // With the same seed before each archive, a salt drawn from std::rand would come out the same
    // twice, and any use of the generator by the library would make the next number differ from
    // `expected`.
    std::srand(7);
    ASSERT_EQ(Add(archive, "a", nullptr, 0, "pw"), QEL_OK);
    EXPECT_EQ(std::rand(), expected);
  }
  // File, level and password are the same, so it is the salt that has to make the difference.
  EXPECT_NE(ReadFile("1.zip"), ReadFile("2.zip"));
}

TEST(ArchiveWriting, LowerCaseSignaturesMixWithStandardOnes) {
  WriteFile("a", "first");
  WriteFile("b", "second");
  ASSERT_EQ(kQelZipZipU8("a.zip", QELZIP_LOWER_CASE, "a", nullptr, 0, "pw"), QEL_OK);
  std::string bytes = ReadFile("a.zip");
  // One signature each of the local header, data descriptor, central record and end record. If one
  // is absent, find gives npos and replace throws, so this also proves that all four were written
  // in lower case.
  for (const char* signature : {"pk\3\4", "pk\7\10", "pk\1\2", "pk\5\6"}) {
    bytes.replace(bytes.find(signature), 2, "PK");
  }
  WriteFile("upper.zip", bytes);
  EXPECT_EQ(Shell("unzip -p -P pw upper.zip"), "first");

  // a.zip itself still has its lower-case signatures. Adding without the flag puts standard ones
  // beside them, and both members must remain readable.
  ASSERT_EQ(Add("a.zip", "b", nullptr, 0, "pw"), QEL_OK);
  EXPECT_EQ(LoadAll("a.zip", "pw"), (Members{{"a", "first"}, {"b", "second"}}));
}

TEST(ArchiveWriting, AddingKeepsMembersCommentAndStub) {
  WriteFile("old", "old data");
  WriteFile("new", Prose(200'000));
  // The option -fz makes zip write Zip64 records even for a small archive, so both kinds of
  // directory are read and extended.
  for (const std::string options : {"", "-fz"}) {
    // The text from printf becomes the archive's comment, which zip -z reads from its input.
    // Putting `new` in front shifts the archive by 200,000 bytes without changing the offsets
    // stored in it, as with a self-extracting stub.
    Shell("rm -f b.zip && printf note | zip -qz " + options + " b.zip old && cat new b.zip >a.zip");
    ASSERT_EQ(Add("a.zip", "new"), QEL_OK);
    // The source is a member of the very archive that is being extended, so it has to be read
    // while its container is open for writing.
    ASSERT_EQ(Add("a.zip", "zip::a.zip/:/old", "copy"), QEL_OK);
    // testzip gives None when the checksum of every member is right.
    EXPECT_EQ(Python("z = zipfile.ZipFile('a.zip'); print(z.testzip(), *z.namelist(), z.comment)"),
              "None old new copy b'note'\n");
    EXPECT_TRUE(ReadFile("a.zip").starts_with(ReadFile("new")));
    EXPECT_EQ(ReadByName("zip::a.zip/:/copy"), "old data");
  }
}

TEST(ArchiveWriting, Zip64BeginsAt65535Members) {
  Python(R"(
with zipfile.ZipFile('a.zip', 'w') as z:
    for i in range(65533): z.writestr(zipfile.ZipInfo(str(i)), ''))");
  WriteFile("a", "data");
  // The archive starts with 65533 members, so after each addition it holds exactly `count` of
  // them.
  for (const int count : {65534, 65535, 65536}) {
    ASSERT_EQ(Add("a.zip", "a", std::to_string(count).c_str()), QEL_OK);
    const std::string bytes = ReadFile("a.zip");
    // Without a comment the end record takes the last 22 bytes, and a Zip64 locator the 20 before
    // it, hence 42. The locator is due from 65535 on, since that value in the 16-bit count field
    // means that the real count is in the Zip64 record.
    EXPECT_EQ(bytes.substr(bytes.size() - 42, 4) == "PK\6\7", count >= 65535);
  }
  Shell("unzip -tq a.zip");
  EXPECT_EQ(Python("print(len(zipfile.ZipFile('a.zip').namelist()))"), "65536\n");
}

TEST(ArchiveWriting, OffsetsBeyondFourGigabytes) {
  // A stub of one byte, then an archive that begins with a hole.
  Python(R"(
class Shifted:
    def __init__(self, file): self.write, self.flush, self.file = file.write, file.flush, file
    def tell(self): return self.file.tell() - 1
with open('a.zip', 'wb') as file:
    file.seek(5 << 30)
    with zipfile.ZipFile(Shifted(file), 'w') as z: z.writestr('old', 'far'))");
  // The hole ends at 5 << 30, or 5368709120, where `old` begins; its recorded offset is one less
  // because of the stub. Both are beyond 32 bits, and the new member must be given an offset that
  // fits the same shift.
  WriteFile("new", "farther");
  ASSERT_EQ(Add("a.zip", "new"), QEL_OK);
  EXPECT_EQ(LoadAll("a.zip"), (Members{{"old", "far"}, {"new", "farther"}}));
  EXPECT_EQ(Python("print(zipfile.ZipFile('a.zip').read('new'))"), "b'farther'\n");
}

TEST(ArchiveWriting, FoldersGiveOnlyTheirOwnFiles) {
  WriteFile("tree/sub/file", "1");
  WriteFile("outside/secret", "2");
  // Opening the pipe would block without a writer, `link` leads out of the tree, and `loop` leads
  // back into it. None of them may give a member.
  Shell("cd tree && mkdir empty && mkfifo pipe && ln -s ../outside link && ln -s . loop");
  // The inner name is a folder for the members, with or without a separator at its end. The
  // archive lies inside the folder it is made from and must not be taken into itself, which
  // matters most in the second round, when it already has content.
  for (const char* inner_name : {"in", "also\\"})
    EXPECT_EQ(Add("tree/a.zip", "tree", inner_name), 0);
  EXPECT_THAT(LoadAll("tree/a.zip").value(), ElementsAre(Key("also/sub/file"), Key("in/sub/file")));

  // Another spelling of the archive's own path is still recognized as the same file, before the
  // replacement empties it; the two members below are still there.
  EXPECT_EQ(kQelZipZipU8("tree/a.zip", QELZIP_REPLACE, "tree/./a.zip", nullptr, 0, nullptr),
            API_PARAMETER_ERR);
  EXPECT_EQ(LoadAll("tree/a.zip").value().size(), 2U);

  // On Linux this is a single file name with backslashes in it. Each is stored as U+F05C, so that
  // a program that takes backslashes for separators does not climb out of its folder.
  WriteFile("odd/..\\..\\x", "3");
  ASSERT_EQ(Add("odd.zip", "odd"), QEL_OK);
  EXPECT_EQ(LoadAll("odd.zip"), (Members{{"..\uF05C..\uF05Cx", "3"}}));
}

TEST(ArchiveWriting, FailuresGiveTheirCodes) {
  WriteFile("a", "no archive");
  EXPECT_EQ(Add(nullptr, "a"), API_PARAMETER_ERR);
  EXPECT_EQ(Add("a.zip", nullptr), API_PARAMETER_ERR);
  EXPECT_EQ(Add("missing/a.zip", "a"), FILE_CREATE_ERR);
  EXPECT_EQ(Add("*memory", "a"), FILE_CREATE_ERR);
  // The archive is looked at before the source: `b` does not exist either, but the code is that of
  // a target which is no archive.
  EXPECT_EQ(Add("a", "b"), FILE_CREATE_ERR);
  EXPECT_EQ(ReadFile("a"), "no archive");
  EXPECT_EQ(kQelZipZipU8("/dev/full", QELZIP_REPLACE, "a", nullptr, 0, nullptr), FILE_WRITE_ERR);

  EXPECT_EQ(Add("a.zip", "missing"), FILE_NOTFOUND_ERR);
  // The format keeps a name's length in 16 bits, so 65535 bytes is the longest and this is one
  // more.
  EXPECT_EQ(Add("a.zip", "a", std::string(65536, 'n').c_str()), FILE_WRITE_ERR);
  EXPECT_EQ(Add("a.zip", "a", nullptr, -2), FILE_WRITE_ERR);
  // The source that was not found leaves an empty member under its name; the name that is too long
  // and the level out of range leave none.
  EXPECT_EQ(LoadAll("a.zip"), (Members{{"missing", ""}}));
}

// Every read of a traced process adds a line to its log. The limits make a reader that chases the
// end of the log fail rather than hang or fill the disk.
QEL_TEST_PEER(AddTraced) {
  alarm(60);
  // A write beyond the limit of 64 MiB then returns an error that the library can report, instead
  // of ending the process by the signal.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  const QELERR result =
      kQelZipZipU8(args[0].c_str(), QELZIP_REPLACE, args[1].c_str(), nullptr, 6, nullptr);
  return result == QEL_OK ? 0 : 1;
}

TEST(ArchiveWriting, ATracedProcessDoesNotFeedOnItsOwnLog) {
  WriteFile("data/file", "data");
  struct Case {
    const char* configuration;
    const char* log;
    const char* archive;
    const char* added;
    const char* member;
  };
  // The first case meets the log while walking the current folder, with the archive outside it;
  // the second names the log itself as the only source, under a configured name.
  for (const auto& [configuration, log, archive, added, member] :
       {Case{"", "logfile.log", "../a.zip", ".", "logfile.log"},
        Case{"logfilename = \"./data/trace\" autocreatemodules = on", "data/trace.log", "a.zip",
             "data/trace.log", "trace.log"}}) {
    WriteFile(ScratchRoot() / "home/Documents/qeldiag_log.ini", configuration);
    EXPECT_EQ(RunProgram(Peer("AddTraced", {archive, added})).status, 0) << log;
    const std::string logged = ReadFile(log);
    // The limit of 1 MiB is far below the 64 MiB at which the peer's writes fail, so a copy that
    // fed on itself for a while is noticed too.
    EXPECT_LT(logged.size(), 1U << 20) << log;
    const std::optional<Members> members = LoadAll(archive);
    ASSERT_TRUE(members && members->contains(member)) << log;
    // The log goes on growing after it was taken, so the member has to be a beginning of the final
    // log, not equal to it.
    EXPECT_TRUE(logged.starts_with(members->at(member)));
    EXPECT_GT(members->at(member).size(), 0U);
  }
}

// The kernel's files tell a size of 0 and hold more; they are read to their end, as a pipe is.
TEST(ArchiveWriting, AFileThatTellsNoSizeIsTakenWhole) {
  std::filesystem::create_directory("folder");
  // A link to a file is followed and gives a member with the file's contents, unlike a link to a
  // folder.
  std::filesystem::create_symlink("/proc/self/status", "folder/status");
  ASSERT_EQ(kQelZipZipU8("a.zip", QELZIP_REPLACE, "/proc/cpuinfo", "cpuinfo", -1, nullptr), QEL_OK);
  // The first member is deflated and the second stored, so that both ways of writing must cope
  // with a size that is known only at the end.
  ASSERT_EQ(kQelZipZipU8("a.zip", 0, "folder", nullptr, 0, nullptr), QEL_OK);
  const std::optional<Members> members = LoadAll("a.zip");
  ASSERT_TRUE(members);
  EXPECT_THAT(members->at("cpuinfo"), testing::StartsWith("processor"));
  EXPECT_THAT(members->at("status"), testing::StartsWith("Name:"));
  EXPECT_THAT(members->at("status"), testing::HasSubstr("\nPid:"));
}
TEST(ArchiveWriting, ADamagedArchiveIsLeftAsItIs) {
  Python(
      "with zipfile.ZipFile('good.zip', 'w') as z:\n  for name in 'abc': z.writestr(name, name)");
  WriteFile("new", "new");
  const std::string good = ReadFile("good.zip");
  // The archive has three central records, for a, b and c; these are the offsets of the first, of
  // the last and of the end record.
  const size_t first = good.find("PK\1\2");
  const size_t last = good.rfind("PK\1\2");
  const size_t end = good.rfind("PK\5\6");
  struct Damage {
    const char* what;
    size_t at;
    std::string_view bytes;
  };
  for (const auto& [what, at, bytes] :
       {Damage{"first signature", first, "XK"}, Damage{"mixed-case signature", last + 1, "k"},
        Damage{"name beyond the directory", last + 28, "\x10"},
        Damage{"count of one more", end + 8, "\4\0\4"}}) {
    std::string damaged = good;
    damaged.replace(at, bytes.size(), bytes);
    WriteFile("a.zip", damaged);
    EXPECT_EQ(Add("a.zip", "new"), FILE_CREATE_ERR) << what;
    EXPECT_TRUE(ReadFile("a.zip") == damaged) << what;
  }
}

TEST(ArchiveWriting, AnArchiveIsNotEmptiedUnderTheMemberThatIsBeingAdded) {
  WriteFile("a", "text");
  ASSERT_EQ(Add("a.zip", "a"), QEL_OK);
  // A different spelling of the same archive. Replacing would destroy the source before it is read
  // and is refused; adding leaves the old members in place and works.
  const char* const member = "zip::./a.zip/:/a";
  EXPECT_EQ(kQelZipZipU8("a.zip", QELZIP_REPLACE, member, "b", 6, nullptr), API_PARAMETER_ERR);
  EXPECT_EQ(Add("a.zip", member, "b"), QEL_OK);
  EXPECT_EQ(LoadAll("a.zip"), (Members{{"a", "text"}, {"b", "text"}}));
}

TEST(ArchiveWriting, AFileThatCannotGrowKeepsItsMembers) {
  WriteFile("old", "old data");
  // Random bytes do not deflate. Even with room for 200,000 more bytes, an addition lacks the
  // space for its headers and directory, so the failures come at different stages of writing.
  WriteFile("new", RandomBytes(200'000));
  ASSERT_EQ(Add("a.zip", "old"), QEL_OK);
  const std::string before = ReadFile("a.zip");
  rlimit usual;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  for (const uint32_t mode : {0U, QELZIP_REPLACE}) {
    for (const rlim_t room : {0, 10, 100'000, 200'000}) {
      // Only the soft limit is lowered. With the hard one unchanged, the process may raise it
      // again after the call.
      const rlimit limit = {before.size() + room, usual.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      const QELERR result = kQelZipZipU8("a.zip", mode, "new", nullptr, -1, nullptr);
      // Restored before anything is checked, so that only the library's own writes run under the
      // limit.
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &usual), 0);
      EXPECT_EQ(result, FILE_WRITE_ERR);
      EXPECT_TRUE(ReadFile("a.zip") == before) << mode << " " << room;
      // A draft that was begun must be gone as well.
      EXPECT_EQ(FolderEntries(), (std::set<std::string>{"a.zip", "new", "old"}));
    }
  }
}

// A replacement that cannot read what it is to hold leaves the old archive byte for byte.
QEL_TEST_PEER(ReplaceWithUnreadable) {
  // Status 2 tells the test that permissions do not bind this process, as may be so for root, and
  // that it has to skip.
  if (!DropFilePermissionOverrides()) return 2;
  const char* const archive = args[0].c_str();
  // The whole tree fails at the closed folder tree/a or the closed file tree/b/c, the next call at
  // that file directly, and the last at a name that does not exist.
  const QELERR folder = kQelZipZipU8(archive, QELZIP_REPLACE, "tree", nullptr, 6, nullptr);
  const QELERR file = kQelZipZipU8(archive, QELZIP_REPLACE, "tree/b/c", nullptr, 6, nullptr);
  const QELERR missing = kQelZipZipU8(archive, QELZIP_REPLACE, "missing", nullptr, 6, nullptr);
  Say(std::to_string(folder) + " " + std::to_string(file) + " " + std::to_string(missing));
  return 0;
}

TEST(ArchiveWriting, AFailedReplacementLeavesTheOldArchiveAsItWas) {
  for (int i = 0; i < 100; ++i) WriteFile("old/" + std::to_string(i), Prose(100, i));
  ASSERT_EQ(kQelZipZipU8("a.zip", QELZIP_REPLACE, "old", nullptr, 6, nullptr), QEL_OK);
  const std::string before = ReadFile("a.zip");
  WriteFile("tree/a/file", "readable");
  WriteFile("tree/b/c", "unreadable");
  std::filesystem::permissions("tree/a", std::filesystem::perms(0));
  std::filesystem::permissions("tree/b/c", std::filesystem::perms(0));
  const Outcome outcome = RunProgram(Peer("ReplaceWithUnreadable", {"a.zip"}));
  // Given back before the skip can return: a folder without permissions could not be emptied when
  // cleaning up. The file tree/b/c needs nothing, since deleting it depends on its folder.
  std::filesystem::permissions("tree/a", std::filesystem::perms(0755));
  if (outcome.status == 2) GTEST_SKIP() << "permissions cannot be denied here";
  const std::string access = std::to_string(FILE_ACCESS_ERR);
  EXPECT_EQ(outcome.output, access + " " + access + " " + std::to_string(FILE_NOTFOUND_ERR) + "\n");
  EXPECT_TRUE(ReadFile("a.zip") == before);
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{"a.zip", "old", "tree"}));
}

// Another writer of ours that holds the draft's name: a replacement waits a second at most, then
// says that the archive is in use, and leaves it as it was.
constexpr char kHoldDraft[] = R"(
import fcntl, sys
name = '.qel%08X.tmp' % __import__('functools').reduce(
    lambda h, c: ((h ^ c) * 16777619) & 0xFFFFFFFF, sys.argv[1].encode(), 2166136261)
draft = open(name, 'w')
fcntl.lockf(draft, fcntl.LOCK_EX, 1, 0)
print('held', flush=True)
sys.stdin.read()
)";

TEST(ArchiveWriting, AHeldDraftNameGivesTheSharingCode) {
  WriteFile("tree/a", "new");
  ASSERT_EQ(kQelZipZipU8("a.zip", QELZIP_REPLACE, "tree", nullptr, 6, nullptr), QEL_OK);
  const std::string before = ReadFile("a.zip");
  // The script derives the draft's name from the archive's by a 32-bit FNV-1a hash, and must agree
  // with the library on both the name and the locked byte.
  Process holder({kPython, "-c", kHoldDraft, "a.zip"});
  // The line comes only after the lock is taken, so the replacement below cannot get there first.
  ASSERT_EQ(holder.ReadLine(), "held");
  EXPECT_EQ(kQelZipZipU8("a.zip", QELZIP_REPLACE, "tree", nullptr, 6, nullptr), FILE_ACCESS_ERR);
  EXPECT_TRUE(ReadFile("a.zip") == before);
  holder.Kill();
}

// Where no draft can be made beside it, the archive is written over in place; a failed write still
// leaves the old one, and one with room leaves the new one whole.
TEST(ArchiveWriting, AnArchiveWhoseFolderCannotChangeIsReplacedOnlyWhenWhole) {
  std::filesystem::create_directory("locked");
  WriteFile("old", "old data");
  const std::string data = RandomBytes(200'000);
  WriteFile("new", data);
  ASSERT_EQ(Add("locked/a.zip", "old"), QEL_OK);
  const std::string before = ReadFile("locked/a.zip");
  // Without write permission on the folder no file can be made or renamed in it, while the archive
  // itself can still be written.
  std::filesystem::permissions("locked", std::filesystem::perms(0555));
  // The child gives up its permission overrides and lowers its limit, which leaves the test's own
  // process as it was. It leaves by _exit, so it runs none of the parent's cleanup.
  const int child = ForkWhenQuiet();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit usual;
    if (!DropFilePermissionOverrides() || getrlimit(RLIMIT_FSIZE, &usual) != 0) _exit(2);
    // Room for 100,000 bytes beyond the old archive, half of what `new` needs.
    const rlimit limit = {before.size() + 100'000, usual.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const QELERR full = kQelZipZipU8("locked/a.zip", QELZIP_REPLACE, "new", nullptr, -1, nullptr);
    if (setrlimit(RLIMIT_FSIZE, &usual) != 0) _exit(2);
    const bool kept = full == FILE_WRITE_ERR && ReadFile("locked/a.zip") == before;
    const QELERR roomy = kQelZipZipU8("locked/a.zip", QELZIP_REPLACE, "new", nullptr, -1, nullptr);
    // 2 stands for a failed preparation, 3 for an old archive that was changed or a wrong code, 4
    // for a replacement that failed despite having room.
    _exit(!kept ? 3 : roomy != QEL_OK ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::permissions("locked", std::filesystem::perms(0755));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(LoadAll("locked/a.zip") == (Members{{"new", data}}));
  EXPECT_EQ(FolderEntries("locked"), (std::set<std::string>{"a.zip"}));
}

}  // namespace
}  // namespace qel::test
