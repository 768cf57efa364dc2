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

}  // namespace
}  // namespace qel::test
