/*
 * Exercises the registry functions against keys stored as files below the scratch root: names and
 * order of values, damaged files, failing system calls, a full disk and concurrent writers. Tests
 * mostly write through Create and check through Read, which opens the key afresh and so sees what
 * was stored. The two peers run as processes of their own, started by the tests below them.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>

#include "support/faults.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

using namespace std::string_literals;
using platform::Access;
using platform::RegistryKey;
using platform::RegistryValue;
using Values = std::vector<RegistryValue>;

std::filesystem::path Hive() { return ScratchRoot() / "home/.config/QelDiag/registry"; }

RegistryKey Create(std::string_view subkey) {
  return *RegistryKey::Create(HKEY_CURRENT_USER, subkey);
}

// Failures come back as marker values, so a comparison shows whether the key could not be opened
// or could not be read.
Values Read(std::string_view subkey) {
  const auto key = RegistryKey::Open(HKEY_CURRENT_USER, subkey, Access::kRead);
  return key.ok() ? key->ReadValues().value_or({{"unreadable", ""}}) : Values{{"missing", ""}};
}

TEST(Registry, KeepsOrderAndBytesAndIgnoresCase) {
  const RegistryValue odd = {"a\t%41\n\\\0"s, RandomBytes(3000)};
  const RegistryKey key = Create("Software\\Caf\xC9");
  ASSERT_TRUE(key.SetValues(Values{{"Z\x8A", "1"}, {"", "FULL"}, odd}).ok());
  // In Windows-1252 \x9A is the small form of \x8A, so this overwrites the first value, which
  // keeps its place and its first spelling, while "new" goes to the end. 258 is 0x0102, stored low
  // byte first as 2, 1, 0, 0.
  ASSERT_TRUE(key.SetValues(Values{{"new", ""}, RegistryValue::Number("z\x9A", 258)}).ok());
  EXPECT_EQ(
      Read("SOFTWARE\\\\caf\xE9\\"),
      (Values{{"Z\x8A", "\2\1\0\0"s, RegistryValue::kNumber}, {"", "FULL"}, odd, {"new", ""}}));

  EXPECT_EQ(Read("Software"), Values());
  ASSERT_TRUE(Create("Software").ReplaceValues(Values{odd}).ok());
  ASSERT_TRUE(key.ReplaceValues(Values{{"only", "this"}}).ok());
  EXPECT_EQ(Read("Software\\Caf\xC9"), (Values{{"only", "this"}}));
  EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, "Software", Access::kRead).error(), ENOENT);
  EXPECT_EQ(RegistryKey::Create(HKEY{}, "Software").error(), EINVAL);
}

TEST(Registry, EveryNameIsAKeyOfItsOwnInsideTheHive) {
  const std::string long_name(200, 'x');
  const std::string names[] = {"",
                               "..",
                               "..\\..\\x",
                               "../../x",
                               "%2E%2E",
                               "C:",
                               "*",
                               "a\0b"s,
                               "a",
                               "values.txt",
                               long_name,
                               long_name + "y",
                               long_name + "\\y",
                               long_name + "+\\y",
                               std::string(255, '.')};
  // All keys are written before one is read. If two names shared a key, SetValues would merge
  // their values and the comparison below would find two entries.
  for (const std::string& name : names)
    ASSERT_TRUE(Create(name).SetValues(Values{{name, ""}}).ok());
  for (const std::string& name : names) EXPECT_EQ(Read(name), (Values{{name, ""}}));
  // A name taken as a path, such as ../../x, would leave its file outside the hive. Directories
  // are let through because the hive's own parents are among them.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ScratchRoot())) {
    EXPECT_TRUE(entry.is_directory() || entry.path().string().starts_with(Hive().string()))
        << entry;
  }
}

TEST(Registry, ADamagedFileIsReportedAndOnlyReplacedOnPurpose) {
  const RegistryKey key = Create("k");
  const std::string head = "QelDiag registry 1\n";
  // The damage includes a missing end line, a record cut short, a record with no third field, and
  // percent escapes with one digit or a sign.
  for (const std::string& text :
       {""s, head, head + "1\ta\tcut", head + "1\ta\nend\n", head + "2\ta\tb\nend\n",
        head + "1\ta\t%4\nend\n", head + "1\t%-1\tb\nend\n"}) {
    WriteFile(Hive() / "k/values.txt", text);
    EXPECT_EQ(key.ReadValues().error(), EBADMSG) << text;
    // SetValues merges into the stored values and so has to refuse what it cannot read.
    // ReplaceValues needs no old values, which makes it the way out.
    EXPECT_EQ(key.SetValues(Values{{"a", "b"}}).error(), EBADMSG);
  }
  EXPECT_TRUE(key.ReplaceValues({}).ok());
  EXPECT_EQ(Read("k"), Values());
}

TEST(Registry, AFailedChangeLeavesTheKeyAsItWas) {
  const RegistryKey key = Create("k");
  const Values before = {{"a", "old"}};
  const Values after = {{"a", "new"}, {"b", "new"}};
  for (const Call call : {Call::kOpen, Call::kRead, Call::kWrite, Call::kSync, Call::kRename}) {
    ASSERT_TRUE(key.ReplaceValues(before).ok());
    // Each round makes a later call of this kind fail, until SetValues finishes without reaching
    // the fault. A failed round leaves the old values in place, so they are written just once per
    // kind of call.
    for (int n = 1;; ++n) {
      FailNth fault(call, n);
      const bool ok = key.SetValues(after).ok();
      // Stop comes before Read, whose own calls must not meet the fault.
      const bool reached = fault.Stop();
      EXPECT_NE(ok, reached);
      EXPECT_EQ(Read("k"), ok ? after : before);
      if (!reached) break;
    }
  }
}

QEL_TEST_PEER(change_a_key_on_a_full_disk) {
  std::filesystem::create_directories(Hive() / "locked");
  EXPECT_TRUE(MountSmallDisk(Hive() / "locked"));
  const RegistryKey key = Create("locked");
  const Values before = {{"a", "old"}, {"b", "old"}};
  const Values after = {{"a", std::string(300'000, 'n')}};
  EXPECT_TRUE(key.ReplaceValues(before).ok());
  const FillUp filler(Hive() / "locked/filler", 64 << 10);
  // Mode 0500 forbids creating or renaming files in the folder, so the values file and the filler
  // have to exist by now.
  std::filesystem::permissions(Hive() / "locked", std::filesystem::perms(0500));
  // Root ignores the folder's mode, so the mode has no effect until this privilege is dropped.
  EXPECT_TRUE(DropFilePermissionOverrides());
  EXPECT_FALSE(key.ReplaceValues(after).ok());
  EXPECT_EQ(Read("locked"), before);
  filler.MakeRoom();
  EXPECT_TRUE(key.ReplaceValues(after).ok());
  EXPECT_EQ(Read("locked"), after);
  return 0;
}

// A key whose folder may not be changed is written in place, but only once the medium has room.
TEST(Registry, FullDiskLeavesAKeyThatIsWrittenInPlaceAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a disk of its own";
  const Outcome outcome = RunProgram(Peer("change_a_key_on_a_full_disk"));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
}

constexpr size_t kWriters = 3;
constexpr size_t kChanges = 15;

QEL_TEST_PEER(RegistryWriter) {
  Say("ready");
  Hear();
  for (size_t i = 0; i < kChanges; ++i) {
    EXPECT_TRUE(Create("shared").SetValues(Values{{args[0] + "." + std::to_string(i), ""}}).ok());
  }
  return 0;
}

TEST(Registry, ProcessesLoseNoneOfEachOthersValues) {
  std::list<Process> writers;
  for (size_t i = 0; i < kWriters; ++i) {
    ASSERT_EQ(writers.emplace_back(Peer("RegistryWriter", {std::to_string(i)})).ReadLine(),
              "ready");
  }
  // The writers start only after all have reported ready, so that their changes overlap. Names run
  // from 0.0 to 2.14, all different, and a lost update would leave fewer than 45.
  for (Process& writer : writers) writer.WriteLine("go");
  for (Process& writer : writers) EXPECT_EQ(writer.Wait().status, 0);
  EXPECT_EQ(Read("shared").size(), kWriters * kChanges);
}

}  // namespace
}  // namespace qel::test
