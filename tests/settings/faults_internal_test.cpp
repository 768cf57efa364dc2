#include <csignal>

#include "settings/settings_support.h"
#include "support/faults.h"
#include "support/process.h"

namespace qel::test {
namespace {

using SettingsFaults = WithCollections;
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
  const FailNth fault(kFileCalls[std::stoi(args[0])], 1, FailNth::kKill);
  return StsManRoot->SaveSubtree("a.sts", false, false);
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
