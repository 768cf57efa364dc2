#include <fcntl.h>
#include <grp.h>
#include <qeldiag/files/file_api.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

#include "settings/settings_support.h"
#include "support/faults.h"
#include "support/process.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using SettingsFaults = WithCollections;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr char kOld[] = ";PART\r\nOld = 1\r\n";
constexpr Call kFileCalls[] = {Call::kOpen, Call::kWrite, Call::kSync, Call::kRename};

// Longer than a file's buffer.
std::string DeclareLongValue() {
  const std::string value(200'000, 'v');
  CStringSetting("Long", 0, "") = value.c_str();
  return ";PART\r\nLong = " + value + "\r\n";
}

TEST_F(SettingsFaults, FailedSaveSaysSoAndKeepsTheOldFile) {
  const std::string saved = DeclareLongValue();
  for (const bool append : {false, true}) {
    int failures = 0;
    for (const Call call :
         {Call::kOpen, Call::kWrite, Call::kSync, Call::kRename, Call::kAllocate}) {
      for (int n = 1;; ++n) {
        WriteFile("a.sts", kOld);
        FailNth fault(call, n, call == Call::kWrite ? FailNth::kFromThenOn : FailNth::kOnce);
        const int result = StsManRoot->SaveSubtree("a.sts", false, append);
        const bool reached = fault.Stop();
        failures += result == 0;
        EXPECT_TRUE(ReadFile("a.sts") == (result == 0 ? kOld
                                          : append    ? kOld + saved
                                                      : saved))
            << append << " call " << static_cast<int>(call) << " number " << n;
        if (!reached) break;
      }
    }
    EXPECT_GT(failures, 3);
  }
}

QEL_TEST_PEER(die_while_saving) {
  RmInitSettingsCollection();
  DeclareLongValue();
  const FailNth fault(kFileCalls[std::stoi(args[0])], args.size() > 1 ? std::stoi(args[1]) : 1,
                      FailNth::kKill);
  return StsManRoot->SaveSubtree("a.sts", false, false);
}

QEL_TEST_PEER(save_until_stopped) {
  RmInitSettingsCollection();
  DeclareLongValue();
  for (Say("saving");;) StsManRoot->SaveSubtree("a.sts", false, false);
}

// The hidden names in the folder, each with its permission bits for group and others.
std::vector<std::string> Drafts(const fs::path& folder) {
  std::vector<std::string> drafts;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with('.')) continue;
    const auto open_to_others = entry.symlink_status().permissions() & fs::perms(077);
    drafts.push_back(entry.path().filename().string() + " " +
                     std::to_string(static_cast<unsigned>(open_to_others)));
  }
  return drafts;
}

// Every draft that a killed save leaves is the user's alone, and the next save takes it away.
TEST_F(SettingsFaults, KilledSavesLeaveNoDraftForOthersNorForLong) {
  const std::string saved = DeclareLongValue();
  const auto expect_private_and_cleared = [&](const std::string& what) {
    for (const std::string& draft : Drafts(".")) EXPECT_THAT(draft, HasSubstr(" 0")) << what;
    ASSERT_EQ(StsManRoot->SaveSubtree("a.sts", false, false), 1);
    EXPECT_THAT(Drafts("."), ElementsAre()) << what;
    EXPECT_TRUE(ReadFile("a.sts") == saved) << what;
  };
  for (size_t call = 0; call < std::size(kFileCalls); ++call) {
    for (int n = 1; n <= 3; ++n) {
      WriteFile("a.sts", kOld);
      RunProgram(Peer("die_while_saving", {std::to_string(call), std::to_string(n)}));
      expect_private_and_cleared("call " + std::to_string(call) + " number " + std::to_string(n));
    }
  }
  for (int round = 0; round < 10; ++round) {
    Process saver(Peer("save_until_stopped"));
    ASSERT_EQ(saver.ReadLine(), "saving");
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
    kill(saver.pid(), SIGTERM);
    EXPECT_EQ(saver.Wait().status, 128 + SIGTERM);
    expect_private_and_cleared("SIGTERM " + std::to_string(round));
  }
}

QEL_TEST_PEER(save_on_a_full_disk_beside_nothing) {
  EXPECT_TRUE(MountSmallDisk("locked"));
  WriteFile("locked/a.sts", kOld);
  RmInitSettingsCollection();
  const std::string saved = DeclareLongValue();
  const FillUp filler("locked/filler", 64 << 10);
  fs::permissions("locked", fs::perms(0555));
  EXPECT_TRUE(DropFilePermissionOverrides());
  EXPECT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 0);
  EXPECT_EQ(ReadFile("locked/a.sts"), kOld);
  filler.MakeRoom();
  EXPECT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  EXPECT_TRUE(ReadFile("locked/a.sts") == saved);
  EXPECT_THAT(Drafts("locked"), ElementsAre());
  return 0;
}

// A folder that may not be changed holds no draft, so a file there is written in place.
TEST_F(SettingsFaults, FullDiskLeavesTheOldFileWhereNoDraftCanBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a disk of its own";
  fs::create_directory("locked");
  const Outcome outcome = RunProgram(Peer("save_on_a_full_disk_beside_nothing"));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Where a file system has no unnamed files, the draft has a name from the start.
TEST_F(SettingsFaults, SavesWithoutUnnamedFiles) {
  const std::string saved = DeclareLongValue();
  int saves = 0;
  for (int n = 1;; ++n) {
    WriteFile("a.sts", kOld);
    FailNth fault(Call::kOpen, n, FailNth::kOnce, EOPNOTSUPP);
    const int result = StsManRoot->SaveSubtree("a.sts", false, false);
    const bool reached = fault.Stop();
    saves += result == 1 && reached;
    EXPECT_TRUE(ReadFile("a.sts") == (result == 1 ? saved : kOld)) << n;
    EXPECT_THAT(Drafts("."), ElementsAre()) << n;
    if (!reached) break;
  }
  EXPECT_GT(saves, 0);
}

TEST_F(SettingsFaults, KilledSaveKeepsTheOldFile) {
  WriteFile("a.sts", kOld);
  for (size_t call = 0; call < std::size(kFileCalls); ++call) {
    EXPECT_EQ(RunProgram(Peer("die_while_saving", {std::to_string(call)})).status, 128 + SIGKILL);
    EXPECT_EQ(ReadFile("a.sts"), kOld);
  }
}

TEST_F(SettingsFaults, FailedEncryptionIsAFailure) {
  CStringSetting secret("Secret", ENCRYPT, "");
  secret = "sesame";
  {
    // The key container cannot be read.
    FailNth fault(Call::kOpen, 1, FailNth::kFromThenOn);
    EXPECT_EQ(StsManRoot->SaveSubtree("*saved", false, false), -1);
  }
  for (int n = 1;; ++n) {
    char text[1024];
    unsigned size = sizeof text;
    FailNth fault(Call::kAllocate, n);
    const tagSTSIRC result = secret->GetValueAsString(text, &size);
    const bool reached = fault.Stop();
    if (result == STSIRC_OK) {
      EXPECT_THAT(text, Not(HasSubstr("sesame")));
      secret = "";
      secret->SetValueAsString(text);
      EXPECT_STREQ(secret, "sesame");
    }
    if (!reached) break;
  }
}

TEST_F(SettingsFaults, CollectionWithoutMemoryIsNotTheSharedOne) {
  CIntSetting("X", 0, 0) = 1;
  FailNth fault(Call::kAllocate, 1);
  const int sid = RmCreateSettingsCollection(0);
  ASSERT_TRUE(fault.Stop());
  EXPECT_EQ(sid, -1);
  EXPECT_EQ(RmCreateSettingsCollection(0), 1);
}

TEST_F(SettingsFaults, LoadWithoutMemoryIsWholeOrFails) {
  WriteFile("a.sts", "A.X = 1\n:int:A.Y = 2\nB : A * \nB.x : A.X = 3\n:str:A.Z = 4\n");
  for (int n = 1;; ++n) {
    CStsTreeNode root("");
    FailNth fault(Call::kAllocate, n);
    const int result = root.LoadSubtree("a.sts", nullptr);
    const bool reached = fault.Stop();
    if (result == 1) {
      std::string texts;
      for (const char* name : {"A.X", "B.Y", "B.X", "B.Z"}) {
        const CBaseSettingData* setting = root.SearchChildNode(name, nullptr)->GetSetting();
        texts += setting != nullptr ? TextOf(*setting) : "-";
      }
      EXPECT_EQ(texts, "1234") << n;
    }
    if (!reached) break;
  }
}

// The one draft name of a file: FNV-1a of its own name, as hidden "…tmp" beside it.
std::string DraftName(std::string_view name) {
  uint32_t hash = 2166136261;
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619;
  char text[sizeof ".qel01234567.tmp"];
  std::snprintf(text, sizeof text, ".qel%08X.tmp", static_cast<unsigned>(hash));
  return text;
}

// Root's groups would still be ours.
bool BecomeUser(uid_t user) {
  return user == geteuid() ||
         (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
}

// Holds a file at the draft's name as a writer holds its draft, then stops as under a debugger or
// waits for the test. As another user when given one.
QEL_TEST_PEER(hold_draft) {
  const uid_t user = std::stoi(args[1]);
  if (!BecomeUser(user)) return 2;
  const int descriptor =
      open(args[0].c_str(), O_CREAT | O_EXCL | O_RDWR, std::stoi(args[2], nullptr, 8));
  if (descriptor < 0 || fchmod(descriptor, std::stoi(args[2], nullptr, 8)) != 0) return 3;
  struct flock lock = {
      .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 1, .l_pid = 0};
  if (args[3] == "locked" && fcntl(descriptor, F_OFD_SETLK, &lock) != 0) return 4;
  Say("held");
  if (args[4] == "stopped") raise(SIGSTOP);
  Hear();
  return 0;
}

// One save, as the user given, with the time it took in tenths of a second.
QEL_TEST_PEER(save_as) {
  alarm(10);
  const uid_t user = std::stoi(args[1]);
  if (!BecomeUser(user)) return 2;
  RmInitSettingsCollection();
  DeclareLongValue();
  const auto start = std::chrono::steady_clock::now();
  const int result = StsManRoot->SaveSubtree(args[0].c_str(), false, false);
  const auto took = std::chrono::steady_clock::now() - start;
  Say(std::to_string(result) + " " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100));
  return 0;
}

// Whoever holds the draft's name, be it another user or a process of ours that was stopped, a save
// waits a second at most, then fails and leaves the old file.
TEST_F(SettingsFaults, AHeldDraftNameCostsASecondAtMost) {
  constexpr uid_t kOther = 65534;
  constexpr uid_t kSaver = 65533;
  const bool root = geteuid() == 0;
  struct Case {
    uid_t holder;
    uid_t saver;
    const char* mode;
    const char* lock;
    const char* state;
  };
  const Case cases[] = {{kOther, kSaver, "644", "locked", "waiting"},
                        {kOther, kSaver, "600", "locked", "waiting"},
                        {kOther, kSaver, "644", "unlocked", "waiting"},
                        {getuid(), getuid(), "600", "locked", "stopped"}};
  // Other users reach the shared folder through ours.
  for (fs::path folder = fs::current_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    if (folder == ScratchRoot()) break;
  }
  for (const auto& [holder, saver, mode, lock, state] : cases) {
    if (holder != getuid() && !root) continue;
    const std::string what = std::to_string(holder) + " " + mode + " " + lock + " " + state;
    fs::remove_all("shared");
    fs::create_directory("shared");
    fs::permissions("shared", fs::perms(01777));
    WriteFile("shared/a.sts", kOld);
    if (saver != getuid()) {
      ASSERT_EQ(chown("shared/a.sts", saver, saver), 0);
    }
    const std::string draft = "shared/" + DraftName("a.sts");
    Process holding(Peer("hold_draft", {draft, std::to_string(holder), mode, lock, state}));
    ASSERT_EQ(holding.ReadLine(), "held") << what << " " << holding.Wait().status;
    const Outcome saved = RunProgram(Peer("save_as", {"shared/a.sts", std::to_string(saver)}));
    EXPECT_EQ(saved.status, 0) << what;
    // The wait of a second, and the save's own work on a busy machine.
    EXPECT_THAT(saved.output, testing::MatchesRegex("0 1?[0-9]\n")) << what;
    EXPECT_EQ(ReadFile("shared/a.sts"), kOld) << what;
    holding.Kill();
  }
  fs::remove_all("shared");
}

// Where the file system has no unnamed files, a kill at the first change of rights or the first
// write leaves a draft that is the user's alone, whatever the process's mask.
QEL_TEST_PEER(save_without_unnamed_files) {
  umask(0);
  RmInitSettingsCollection();
  DeclareLongValue();
  const FailNth fault(Call::kOpen, std::stoi(args[0]), FailNth::kOnce, EOPNOTSUPP);
  return StsManRoot->SaveSubtree("a.sts", false, false);
}

TEST_F(SettingsFaults, ANamedDraftIsPrivateFromItsFirstMoment) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is missing";
  int drafts = 0;
  for (const char* at : {"fchmod", "write"}) {
    for (int n = 1; n <= 4; ++n) {
      WriteFile("a.sts", kOld);
      // Only calls on the draft count.
      const std::string draft = (fs::current_path() / DraftName("a.sts")).string();
      Arguments command = {"/usr/bin/strace",
                           "-f",
                           "-o",
                           "/dev/null",
                           "-P",
                           draft,
                           "-e",
                           std::string("trace=") + at,
                           "-e",
                           std::string("inject=") + at + ":signal=SIGKILL:when=1"};
      for (const std::string& part : Peer("save_without_unnamed_files", {std::to_string(n)})) {
        command.push_back(part);
      }
      RunProgram(command);
      for (const std::string& draft : Drafts(".")) {
        EXPECT_THAT(draft, HasSubstr(" 0")) << at << " " << n;
        fs::remove(draft.substr(0, draft.find(' ')));
        ++drafts;
      }
      EXPECT_EQ(ReadFile("a.sts").substr(0, 7), ";PART\r\n") << at << " " << n;
    }
  }
  EXPECT_GT(drafts, 0);
}

// Once a draft has taken the file's place, its folder is synced, so that a power cut cannot bring
// the old name back. With and without unnamed files, onto a free name and over an old file.
QEL_TEST_PEER(save_once) {
  RmInitSettingsCollection();
  DeclareLongValue();
  std::optional<FailNth> fault;
  if (args[0] == "named") fault.emplace(Call::kOpen, 3, FailNth::kOnce, EOPNOTSUPP);
  return StsManRoot->SaveSubtree("a.sts", false, false);
}

TEST_F(SettingsFaults, TheFolderIsSyncedOnceTheFileIsInPlace) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is missing";
  const std::string folder = fs::current_path().string();
  for (const char* draft : {"unnamed", "named"}) {
    for (const bool exists : {false, true}) {
      fs::remove("a.sts");
      if (exists) WriteFile("a.sts", kOld);
      Arguments command = {"/usr/bin/strace",
                           "-f",
                           "-y",
                           "-o",
                           "trace",
                           "-e",
                           "trace=rename,renameat,renameat2,link,linkat,fsync,fdatasync"};
      for (const std::string& part : Peer("save_once", {draft})) command.push_back(part);
      ASSERT_EQ(RunProgram(command).status, 1);
      const std::string trace = ReadFile("trace");
      const size_t placed = trace.rfind("a.sts\"");
      ASSERT_NE(placed, std::string::npos) << trace;
      EXPECT_NE(trace.find("<" + folder + ">) = 0", placed), std::string::npos)
          << draft << " " << exists << "\n"
          << trace;
      EXPECT_TRUE(ReadFile("a.sts").starts_with(";PART\r\nLong"));
    }
  }
  fs::remove("trace");
}

// A text of 1,000 values of `length` times `letter`: 4 MB at first, for a save of many writes.
void DeclareManyValues(char letter, size_t length = 4000) {
  const std::string value(length, letter);
  for (int i = 0; i < 1000; ++i) {
    CStringSetting(("Many.V" + std::to_string(1000 + i)).c_str(), 0, "") = value.c_str();
  }
}

QEL_TEST_PEER(save_in_place_and_die) {
  EXPECT_TRUE(DropFilePermissionOverrides());
  RmInitSettingsCollection();
  if (args[0] == "load") {
    const FailNth fault(Call::kWrite, 2, FailNth::kKill);
    CStsTreeNode root("");
    return root.LoadSubtree("locked/a.sts", nullptr);
  }
  DeclareManyValues('B');
  const FailNth fault(kFileCalls[std::stoi(args[0])], std::stoi(args[1]), FailNth::kKill);
  return StsManRoot->SaveSubtree("locked/a.sts", false, false);
}

// Where the folder may not be changed but the file may, it is written over in place. After a kill
// at any write, sync or rename, of the save or of the load that finishes it, the next load finds
// the old text or the new one, never a mix of both.
TEST_F(SettingsFaults, ASaveInPlaceIsWholeAfterAKillAnywhere) {
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  const std::string before = ReadFile("locked/a.sts");
  DeclareManyValues('B');
  ASSERT_EQ(StsManRoot->SaveSubtree("new.sts", false, false), 1);
  const std::string after = ReadFile("new.sts");
  const auto restore = [&] {
    fs::permissions("locked", fs::perms(0755));
    WriteFile("locked/a.sts", before);
    fs::permissions("locked", fs::perms(0555));
  };
  restore();
  int kills = 0;
  int new_ones = 0;
  for (size_t call = 0; call < std::size(kFileCalls); ++call) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "call " << call << " n " << n);
      const Outcome outcome =
          RunProgram(Peer("save_in_place_and_die", {std::to_string(call), std::to_string(n)}));
      const bool killed = outcome.status == 128 + SIGKILL;
      kills += killed;
      if (killed) RunProgram(Peer("save_in_place_and_die", {"load"}));
      CStsTreeNode root("");
      EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1);
      const std::string text = ReadFile("locked/a.sts");
      ASSERT_TRUE(text == before || text == after);
      new_ones += text == after;
      EXPECT_TRUE(killed || text == after) << outcome.status;
      restore();
      if (!killed) break;
    }
  }
  fs::permissions("locked", fs::perms(0755));
  EXPECT_GT(kills, 20);
  EXPECT_GT(new_ones, 3);
  EXPECT_THAT(Drafts("locked"), ElementsAre());
}

QEL_TEST_PEER(load_as) {
  if (!BecomeUser(std::stoi(args[1]))) return 2;
  RmInitSettingsCollection();
  CStsTreeNode root("");
  return 10 + root.LoadSubtree(args[0].c_str(), nullptr);
}

// Another user cannot finish a copy whose journal is ours: the file is refused to them, not read
// half old and half new, and our own next load finishes it.
TEST_F(SettingsFaults, AnUnfinishedSaveIsRefusedToOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for another user";
  for (fs::path folder = fs::current_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    if (folder == ScratchRoot()) break;
  }
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  fs::permissions("locked", fs::perms(0555));
  ASSERT_EQ(RunProgram(Peer("save_in_place_and_die", {"1", "10"})).status, 128 + SIGKILL);
  EXPECT_EQ(RunProgram(Peer("load_as", {"locked/a.sts", "65534"})).status, 10);
  CStsTreeNode root("");
  EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1);
  EXPECT_EQ(TextOf(*root.SearchChildNode("Many.V1999", nullptr)->GetSetting()),
            std::string(4000, 'B'));
  EXPECT_EQ(RunProgram(Peer("load_as", {"locked/a.sts", "65534"})).status, 11);
  fs::permissions("locked", fs::perms(0755));
}

// A copy whose journal is gone cannot be finished: the file is refused, not read half old and half
// new, until the next save gives it a whole text again.
TEST_F(SettingsFaults, AnUnfinishedSaveWhoseJournalIsGoneIsRefusedUntilTheNextSave) {
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  fs::permissions("locked", fs::perms(0555));
  const Outcome killed = RunProgram(Peer("save_in_place_and_die", {"1", "10"}));
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  int journals = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(ScratchRoot() / "tmp")) {
    journals += fs::remove(entry.path());
  }
  EXPECT_EQ(journals, 1);
  CStsTreeNode root("");
  EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 0);
  const Outcome saved = RunProgram(Peer("save_in_place_and_die", {"1", "1000"}));
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1);
  EXPECT_EQ(TextOf(*root.SearchChildNode("Many.V1000", nullptr)->GetSetting()),
            std::string(4000, 'B'));
  fs::permissions("locked", fs::perms(0755));
}

// Each call below fails once in turn, so a text of a few pieces tells as much as a long one.
constexpr size_t kFailedSaveValue = 400;

// A failed write, sync or read of a save in place, at any step and whatever the error, leaves the
// old text, or the new one once the copy over it had begun; never a mix.
QEL_TEST_PEER(fail_in_place) {
  EXPECT_TRUE(DropFilePermissionOverrides());
  RmInitSettingsCollection();
  DeclareManyValues('B', kFailedSaveValue);
  EXPECT_EQ(StsManRoot->SaveSubtree("new.sts", false, false), 1);
  const std::string before = ReadFile("old.sts");
  const std::string after = ReadFile("new.sts");
  int failures = 0;
  for (const Call call : {Call::kWrite, Call::kSync, Call::kRead}) {
    for (const int error : {0, EOPNOTSUPP}) {
      for (int n = 1;; ++n) {
        WriteFile("locked/a.sts", before);
        FailNth fault(call, n, FailNth::kOnce, error);
        const int result = StsManRoot->SaveSubtree("locked/a.sts", false, false);
        const bool reached = fault.Stop();
        CStsTreeNode root("");
        EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1);
        const std::string text = ReadFile("locked/a.sts");
        EXPECT_TRUE(text == after || (result == 0 && text == before))
            << int(call) << " " << error << " " << n << " " << result;
        failures += result == 0;
        if (!reached) break;
      }
    }
  }
  EXPECT_GT(failures, 10);
  return 0;
}

TEST_F(SettingsFaults, AFailedSaveInPlaceLeavesOneTextWhole) {
  fs::create_directory("locked");
  DeclareManyValues('A', kFailedSaveValue);
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  fs::copy_file("locked/a.sts", "old.sts");
  fs::permissions("locked", fs::perms(0555));
  const Outcome outcome = RunProgram(Peer("fail_in_place"));
  fs::permissions("locked", fs::perms(0755));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_THAT(Drafts("locked"), ElementsAre());
}

// Another user marks a file of their own, which we then load, so that it names a file of ours: a
// plain one whose content they can read, or the journal of a save of ours that a kill cut short.
// Neither may be copied over their file nor taken away; our own file still loads its new text.
constexpr char kForgeMark[] = R"(
import os, sys, zlib
os.setgroups([]); os.setgid(65534); os.setuid(65534)
target, named, how = sys.argv[1:]
with open(target, 'w') as file: file.write(';PART\r\nOld = 1\r\n')
mark = 'user.qeldiag.replacing'
if how == 'copy':
    os.setxattr(target, mark, os.getxattr(named, mark))
else:
    data = open(named, 'rb').read()
    found = os.stat(named)
    text = 'qeldiag-journal-1 %d %08x %d %d %s' % (len(data), zlib.crc32(data), found.st_dev,
                                                     found.st_ino, os.path.abspath(named))
    os.setxattr(target, mark, text.encode())
)";

TEST_F(SettingsFaults, AnotherUsersMarkNeverTakesAFileOfOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for another user";
  for (fs::path folder = fs::current_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    if (folder == ScratchRoot()) break;
  }
  fs::create_directory("shared");
  fs::permissions("shared", fs::perms(01777));
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  fs::permissions("locked", fs::perms(0555));
  ASSERT_EQ(RunProgram(Peer("save_in_place_and_die", {"1", "10"})).status, 128 + SIGKILL);
  WriteFile("mine.txt", "Mine = 1\r\n");
  for (const auto& [named, how] : {std::pair{"mine.txt", "forge"}, {"locked/a.sts", "copy"}}) {
    const Outcome forged = RunProgram({kPython, "-c", kForgeMark, "shared/their.sts", named, how});
    ASSERT_EQ(forged.status, 0) << how;
    CStsTreeNode theirs("");
    theirs.LoadSubtree("shared/their.sts", nullptr);
    EXPECT_TRUE(ReadFile("shared/their.sts") == kOld) << how;
    fs::remove("shared/their.sts");
    ASSERT_TRUE(fs::exists("mine.txt")) << how;
  }
  CStsTreeNode root("");
  EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1);
  EXPECT_EQ(TextOf(*root.SearchChildNode("Many.V1999", nullptr)->GetSetting()),
            std::string(4000, 'B'));
  fs::permissions("locked", fs::perms(0755));
}

// A temporary folder in memory loses the journal at a restart, and with it both texts if the power
// failed during the copy: a save in place is refused there, and the old file stays.
QEL_TEST_PEER(save_in_place_with_journal_in_memory) {
  if (!MountSmallDisk((ScratchRoot() / "tmp").string()) || !DropFilePermissionOverrides()) return 2;
  RmInitSettingsCollection();
  DeclareLongValue();
  return 10 + StsManRoot->SaveSubtree("locked/a.sts", false, false);
}

TEST_F(SettingsFaults, ASaveInPlaceNeedsAJournalThatOutlivesARestart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a file system in memory";
  fs::create_directory("locked");
  WriteFile("locked/a.sts", kOld);
  fs::permissions("locked", fs::perms(0555));
  const Outcome outcome = RunProgram(Peer("save_in_place_with_journal_in_memory"));
  fs::permissions("locked", fs::perms(0755));
  if (outcome.status == 2) GTEST_SKIP() << "no file system in memory or permissions here";
  EXPECT_EQ(outcome.status, 10);
  EXPECT_TRUE(ReadFile("locked/a.sts") == kOld);
}

QEL_TEST_PEER(recover_in_place) {
  EXPECT_TRUE(DropFilePermissionOverrides());
  RmInitSettingsCollection();
  if (args[0] == "load") {
    CStsTreeNode root("");
    return root.LoadSubtree("locked/a.sts", nullptr);
  }
  DeclareManyValues(args[0] == "save" ? 'C' : 'B');
  std::optional<FailNth> fault;
  if (args[0] != "save") {
    fault.emplace(static_cast<Call>(std::stoi(args[0])), std::stoi(args[1]), FailNth::kKill);
  }
  return StsManRoot->SaveSubtree("locked/a.sts", false, false);
}

// What a save in place that was killed during its copy, or after it but before it took its journal
// away, leaves in the temporary folder goes with the next load or save of the file, be that save
// in place again or through a draft once the folder may be changed.
TEST_F(SettingsFaults, AKilledSaveInPlaceLeavesNoJournalBehind) {
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  const std::string before = ReadFile("locked/a.sts");
  struct Case {
    Call call;
    int n;
    const char* next;
    fs::perms folder;
  };
  const Case cases[] = {{Call::kWrite, 10, "load", fs::perms(0555)},
                        {Call::kWrite, 10, "save", fs::perms(0555)},
                        {Call::kWrite, 10, "save", fs::perms(0755)},
                        {Call::kRemove, 1, "save", fs::perms(0555)}};
  for (const auto& [call, n, next, folder] : cases) {
    const std::string what = std::to_string(int(call)) + " " + next;
    fs::permissions("locked", fs::perms(0755));
    WriteFile("locked/a.sts", before);
    fs::permissions("locked", fs::perms(0555));
    ASSERT_EQ(
        RunProgram(Peer("recover_in_place", {std::to_string(int(call)), std::to_string(n)})).status,
        128 + SIGKILL)
        << what;
    fs::permissions("locked", folder);
    EXPECT_EQ(RunProgram(Peer("recover_in_place", {next})).status, 1) << what;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ScratchRoot() / "tmp"))
      if (entry.is_regular_file()) left.push_back(entry.path().filename());
    EXPECT_THAT(left, ElementsAre()) << what;
    for (const std::string& name : left) fs::remove(ScratchRoot() / "tmp" / name);
  }
  fs::permissions("locked", fs::perms(0755));
}

// An append that dies part way, here when the file grows past the process's limit, leaves the old
// text, or the old and the whole new one: never a value cut short, which would load as another.
QEL_TEST_PEER(append_past_limit) {
  const rlimit no_core = {0, 0};
  const rlimit limit = {static_cast<rlim_t>(fs::file_size("a.sts")) + 100'000, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  RmInitSettingsCollection();
  DeclareManyValues('B');
  return StsManRoot->SaveSubtree("a.sts", false, true);
}

TEST_F(SettingsFaults, AnAppendThatDiesLeavesNoValueCutShort) {
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("a.sts", false, false), 1);
  const std::string before = ReadFile("a.sts");
  DeclareManyValues('B');
  fs::copy_file("a.sts", "b.sts");
  ASSERT_EQ(StsManRoot->SaveSubtree("b.sts", false, true), 1);
  const std::string after = ReadFile("b.sts");
  const Outcome outcome = RunProgram(Peer("append_past_limit"));
  EXPECT_EQ(outcome.status, 128 + SIGXFSZ);
  const std::string text = ReadFile("a.sts");
  EXPECT_TRUE(text == before || text == after) << text.size() << " " << before.size();
}

// Reads the file through one handle in two halves, with the test's turn between them, and says
// which texts it met: "A", "C", or both when a save went over it meanwhile.
QEL_TEST_PEER(read_in_halves) {
  HQELFILE file = 0;
  if (kQelOpenU8(args[0].c_str(), QELF_READ, &file) != QEL_OK) return 2;
  std::string text(fs::file_size(args[0]), '\0');
  uint32_t first = 0, second = 0;
  kQelRead(file, text.data(), text.size() / 2, &first);
  Say("half");
  Hear();
  kQelRead(file, text.data() + first, text.size() - first, &second);
  kQelClose(file);
  std::string met;
  for (const char letter : {'A', 'C'}) {
    if (text.find(std::string(4000, letter)) != std::string::npos) met += letter;
  }
  Say(met);
  return 0;
}

// A file written over in place while another handle reads it would give that reader the old text
// and the new one mixed: such a save is refused while the file is open, and the reader meets one.
TEST_F(SettingsFaults, ASaveInPlaceNeverGoesUnderAReader) {
  fs::create_directory("locked");
  DeclareManyValues('A');
  ASSERT_EQ(StsManRoot->SaveSubtree("locked/a.sts", false, false), 1);
  fs::permissions("locked", fs::perms(0555));
  Process reader(Peer("read_in_halves", {"locked/a.sts"}));
  ASSERT_EQ(reader.ReadLine(), "half");
  const Outcome saved = RunProgram(Peer("recover_in_place", {"save"}));
  reader.WriteLine("");
  EXPECT_EQ(reader.ReadLine(), saved.status == 1 ? "C" : "A") << saved.status;
  EXPECT_EQ(reader.Wait().status, 0);
  EXPECT_EQ(RunProgram(Peer("recover_in_place", {"save"})).status, 1);
  fs::permissions("locked", fs::perms(0755));
}

QEL_TEST_PEER(fail_sync_in_place) {
  EXPECT_TRUE(DropFilePermissionOverrides());
  RmInitSettingsCollection();
  DeclareManyValues('C');
  const FailNth fault(Call::kSync, std::stoi(args[0]), FailNth::kOnce, EIO);
  return StsManRoot->SaveSubtree("locked/a.sts", false, false);
}

// A save in place that fails over one that a kill cut short leaves that one to be finished: the
// next load finds one text whole, never the mix that the kill left.
TEST_F(SettingsFaults, AFailedSaveInPlaceKeepsTheUnfinishedOneBeforeIt) {
  fs::create_directory("locked");
  std::string texts[3];
  for (int i = 0; i < 3; ++i) {
    DeclareManyValues("ABC"[i]);
    ASSERT_EQ(StsManRoot->SaveSubtree("text.sts", false, false), 1);
    texts[i] = ReadFile("text.sts");
  }
  int failures = 0;
  for (int n = 1; n <= 4; ++n) {
    fs::permissions("locked", fs::perms(0755));
    fs::remove("locked/a.sts");
    WriteFile("locked/a.sts", texts[0]);
    fs::permissions("locked", fs::perms(0555));
    ASSERT_EQ(RunProgram(Peer("save_in_place_and_die", {"1", "10"})).status, 128 + SIGKILL);
    failures += RunProgram(Peer("fail_sync_in_place", {std::to_string(n)})).status == 0;
    CStsTreeNode root("");
    EXPECT_EQ(root.LoadSubtree("locked/a.sts", nullptr), 1) << n;
    const std::string text = ReadFile("locked/a.sts");
    EXPECT_TRUE(text == texts[0] || text == texts[1] || text == texts[2]) << n;
  }
  EXPECT_GT(failures, 1);
  fs::permissions("locked", fs::perms(0755));
}

}  // namespace
}  // namespace qel::test
