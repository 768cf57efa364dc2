/*
 * Makes memory, file and rename calls fail or kill the process, one call further on each time, and
 * checks that the archive functions either report an error or deliver a whole result. ForEachFault
 * handles failures within the test's process; for kills, a QEL_TEST_PEER body dies at its nth call
 * and the test then examines the files it left. The AddingFaults checks also put the old archive
 * back, so each round starts from the same state.
 */
#include <qeldiag/files/compression.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include "files/archive_support.h"
#include "files/zip/member_reader.h"
#include "support/faults.h"

namespace qel::test {
namespace {

// Runs `work` with the nth call failing, for rising n, until it gets through without a fault.
// `check` judges each outcome.
void ForEachFault(Call call, FailNth::Mode mode, auto work, auto check) {
  const HQELFILE free_handle = FirstFreeHandle();
  for (int n = 1; !testing::Test::HasFailure(); ++n) {
    SCOPED_TRACE(testing::Message() << "call " << int(call) << " mode " << mode << " n " << n);
    // Counting starts here. The trace above allocates memory itself, so it has to be built first.
    FailNth fault(call, n, mode);
    const QELERR result = work();
    // The fault must be off before `check`, which may open files and allocate memory of its own.
    const bool reached = fault.Stop();
    check(result);
    EXPECT_EQ(FirstFreeHandle(), free_handle);
    if (reached) continue;
    EXPECT_EQ(result, QEL_OK);
    // At least one fault must have struck, or the test would pass without testing. Work with three
    // such calls fails at n = 1, 2 and 3, and ends the loop untouched at n = 4.
    EXPECT_GT(n, 1);
    return;
  }
}

// After a single failure the later calls, such as those that clean up, work again; in the other
// mode they fail too.
constexpr FailNth::Mode kModes[] = {FailNth::kOnce, FailNth::kFromThenOn};

TEST(ArchiveFaults, OpeningAMemberSucceedsWholeOrFails) {
  const std::string contents = Prose(300'000);
  WriteFile("a", contents);
  Shell("zip -q -fz -P pw inner.zip a && zip -q outer.zip inner.zip && gzip -k a");
  // One byte more than the contents, so that a file which delivers too much is noticed. Allocated
  // outside `work`, where no fault can hit it.
  std::string loaded(contents.size() + 1, '\0');
  for (const char* name : {"zip::inner.zip/:/a", "zip::outer.zip/:/inner.zip", "gzip::a.gz"}) {
    // Holds just for the second name, whose member is itself an archive: it needs no password and
    // must come out as the bytes of inner.zip.
    const bool outer = std::string_view(name).ends_with(".zip");
    const std::string expected = outer ? ReadFile("inner.zip") : contents;
    uint32_t count = 0;
    const auto work = [&] {
      HQELFILE file = 0;
      QELERR result = kQelOpenU8(name, QELF_READ, &file, outer ? nullptr : "pw");
      if (result == QEL_OK) result = kQelRead(file, loaded.data(), loaded.size(), &count);
      kQelClose(file);
      return result;
    };
    const auto check = [&](QELERR result) {
      EXPECT_TRUE(result < 0 || loaded.substr(0, count) == expected) << name;
    };
    for (const Call call : {Call::kAllocate, Call::kOpen, Call::kRead}) {
      for (const FailNth::Mode mode : kModes) ForEachFault(call, mode, work, check);
    }
  }
}

TEST(ArchiveFaults, AWalkNeverEndsEarlyWithoutAnError) {
  Python(R"(
with zipfile.ZipFile('a.zip', 'w') as z:
    for i in range(10): z.writestr(str(i) * 5000, ''))");
  int count = 0;
  const auto work = [&] {
    void* search = nullptr;
    const char* name = nullptr;
    QELERR result = kQelZipFindFirst("a.zip", &search, &name);
    // Counts the members found: the first comes from FindFirst, nine more from FindNext, and the
    // tenth FindNext finds the end, after ten rounds.
    for (count = 0; result == QEL_OK; ++count) result = kQelZipFindNext(search, &name);
    kQelZipFindClose(search);
    // Reaching the end is the normal outcome here, and ForEachFault expects QEL_OK from a run
    // without a fault.
    return result == FILE_NOMORE_WARN ? QEL_OK : result;
  };
  for (const Call call : {Call::kAllocate, Call::kRead}) {
    for (const FailNth::Mode mode : kModes) {
      ForEachFault(call, mode, work,
                   [&](QELERR result) { EXPECT_TRUE(result < 0 || count == 10); });
    }
  }
}

TEST(ArchiveFaults, StreamsReportAFailedGrowth) {
  const std::string contents = RandomBytes(100'000);
  buff_of<char> packed;
  ASSERT_EQ(kQelStreamZip(contents.data(), contents.size(), packed, 1, 1), QEL_OK);
  for (const bool packing : {true, false}) {
    // Kept outside `work`, because the output buffer is gone by the time the result is judged.
    size_t size = 0;
    const auto work = [&] {
      buff_of<char> output;
      const QELERR result = packing ? kQelStreamZip(contents.data(), contents.size(), output, 1, 1)
                                    : kQelStreamUnZip(packed.str(), packed.size(), output);
      size = output.size();
      return result;
    };
    ForEachFault(Call::kAllocate, FailNth::kFromThenOn, work, [&](QELERR result) {
      if (result == QEL_OK) {
        EXPECT_EQ(size, packing ? packed.size() : contents.size());
      } else {
        // zlib's own late allocation counts as a failure to decompress.
        EXPECT_TRUE(result == MEM_NOTENOUGH_ERR || (!packing && result == IMF_COMP_ERR));
      }
    });
  }
}

class AddingFaults : public testing::Test {
 public:
  // Static and public, since the peers call it without a fixture object; making one there would
  // write the sample files again.
  static QELERR Add() { return kQelZipZipU8("a.zip", 0, "tree", nullptr, 1, nullptr); }
  static QELERR Replace() {
    return kQelZipZipU8("a.zip", QELZIP_REPLACE, "tree", nullptr, 1, nullptr);
  }

 protected:
  AddingFaults() {
    // More new data than readers search through for an end record.
    WriteFile("tree/a", "small");
    // Random bytes hardly compress, so the new data stays well over the 64 KiB or so at a file's
    // end where an end record is looked for.
    WriteFile("tree/b", RandomBytes(150'000));
    Python("with zipfile.ZipFile('a.zip', 'w') as z: z.writestr('old', 'old data')");
    before_ = ReadFile("a.zip");
  }

  // Then puts the old archive back.
  void Check(QELERR result) {
    // Even after a failure the archive must load and hold the old member; the new ones are
    // required only after a success.
    const std::optional<Members> members = LoadAll("a.zip");
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->at("old"), "old data");
    if (result == QEL_OK) {
      EXPECT_TRUE(members->at("a") == "small" && members->at("b") == ReadFile("tree/b"));
    }
    WriteFile("a.zip", before_);
  }

  // The old archive stays unless the new one is whole, and no draft is left. A file that cannot be
  // opened or read is a failure like any other.
  void CheckReplaced(QELERR result) {
    if (result != QEL_OK) {
      EXPECT_TRUE(ReadFile("a.zip") == before_) << result;
    } else {
      EXPECT_TRUE(LoadAll("a.zip") == NewMembers());
    }
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"a.zip", "tree"}));
    WriteFile("a.zip", before_);
  }

  // A killed process may leave its draft, but the archive is the old one or the new one.
  void CheckKilled() {
    if (ReadFile("a.zip") != before_) {
      Shell("unzip -tq a.zip");
      EXPECT_TRUE(LoadAll("a.zip") == NewMembers());
    }
    for (const std::string& name : FolderEntries()) {
      if (name != "a.zip" && name != "tree") std::filesystem::remove(name);
    }
    WriteFile("a.zip", before_);
  }

 private:
  static Members NewMembers() { return {{"a", "small"}, {"b", ReadFile("tree/b")}}; }

  std::string before_;
};

TEST_F(AddingFaults, NoFailureCostsAnOldMember) {
  for (const Call call : {Call::kAllocate, Call::kOpen, Call::kRead, Call::kStatus, Call::kWrite}) {
    for (const FailNth::Mode mode : kModes) {
      ForEachFault(call, mode, Add, [&](QELERR result) {
        // A failed write must come back as exactly that error, and another program must accept the
        // archive. This goes before Check, which puts the old archive back.
        if (call == Call::kWrite) {
          EXPECT_TRUE(result == QEL_OK || result == FILE_WRITE_ERR);
          Shell("unzip -tq a.zip");
        }
        Check(result);
      });
    }
  }
}

QEL_TEST_PEER(AddAndDie) {
  const FailNth fault(Call::kWrite, std::stoi(args[0]), FailNth::kKill);
  return AddingFaults::Add() == QEL_OK ? 0 : 1;
}

TEST_F(AddingFaults, NeitherDoesDyingAtAnyWrite) {
  int n = 1;
  // 128 + SIGKILL is the status of a peer that was killed. The loop ends at the first n that is
  // larger than the number of writes, where the peer runs to its end.
  for (; RunProgram(Peer("AddAndDie", {std::to_string(n)})).status == 128 + SIGKILL; ++n) {
    // The code stands for any failure: the old member is required, the new ones are not.
    Check(FILE_WRITE_ERR);
  }
  EXPECT_GT(n, 5);
  Check(QEL_OK);
}

TEST_F(AddingFaults, AReplacementTakesThePlaceOfTheOldArchiveOnlyWhenWhole) {
  for (const Call call : {Call::kAllocate, Call::kOpen, Call::kRead, Call::kStatus, Call::kWrite,
                          Call::kSync, Call::kRename}) {
    for (const FailNth::Mode mode : kModes) {
      ForEachFault(call, mode, Replace, [&](QELERR result) { CheckReplaced(result); });
    }
  }
}

QEL_TEST_PEER(ReplaceAndDie) {
  const FailNth fault(static_cast<Call>(std::stoi(args[0])), std::stoi(args[1]), FailNth::kKill);
  return AddingFaults::Replace() == QEL_OK ? 0 : 1;
}

TEST_F(AddingFaults, AReplacementKilledAnywhereLeavesAWholeArchive) {
  for (const Call call : {Call::kWrite, Call::kSync, Call::kRename}) {
    int n = 1;
    const auto run = [&] {
      return RunProgram(Peer("ReplaceAndDie", {std::to_string(int(call)), std::to_string(n)}));
    };
    Outcome outcome;
    for (; (outcome = run()).status == 128 + SIGKILL; ++n) CheckKilled();
    EXPECT_EQ(outcome.status, 0);
    // n is one more than the number of kills, so this asks for at least five killed writes, and at
    // least one killed sync and rename.
    EXPECT_GT(n, call == Call::kWrite ? 5 : 1) << int(call);
    CheckReplaced(QEL_OK);
  }
}

// Where the folder may not be changed but the archive may, it is written over in place.
QEL_TEST_PEER(ReplaceInPlaceAndDie) {
  if (!DropFilePermissionOverrides()) return 2;
  std::optional<FailNth> fault;
  // Opening the archive finishes an interrupted replacement and writes while doing so. Here that
  // work is itself killed, at its second write.
  if (args[0] == "load") {
    fault.emplace(Call::kWrite, 2, FailNth::kKill);
    return LoadAll("locked/a.zip") ? 0 : 1;
  }
  fault.emplace(static_cast<Call>(std::stoi(args[0])), std::stoi(args[1]), FailNth::kKill);
  return kQelZipZipU8("locked/a.zip", QELZIP_REPLACE, "tree", nullptr, 1, nullptr) == QEL_OK ? 0
                                                                                             : 1;
}

// After a kill at any write, sync or rename, of the replacement or of the next open that finishes
// it, the library's next open finds the old archive or the new one, and other programs agree.
TEST_F(AddingFaults, AnArchiveReplacedInPlaceIsWholeAfterAKillAnywhere) {
  namespace fs = std::filesystem;
  fs::create_directory("locked");
  fs::rename("a.zip", "locked/a.zip");
  const std::string before = ReadFile("locked/a.zip");
  const Members old_members = {{"old", "old data"}};
  const Members new_members = {{"a", "small"}, {"b", ReadFile("tree/b")}};
  // Without write permission on the folder no draft can be created or renamed in it, while a.zip
  // itself can still be written.
  const auto restore = [&] {
    fs::permissions("locked", fs::perms(0755));
    WriteFile("locked/a.zip", before);
    fs::permissions("locked", fs::perms(0555));
  };
  restore();
  int kills = 0;
  int new_ones = 0;
  for (const Call call : {Call::kWrite, Call::kSync, Call::kRename}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "call " << int(call) << " n " << n);
      const Outcome outcome =
          RunProgram(Peer("ReplaceInPlaceAndDie", {std::to_string(int(call)), std::to_string(n)}));
      if (outcome.status == 2) GTEST_SKIP() << "permissions cannot be denied here";
      const bool killed = outcome.status == 128 + SIGKILL;
      kills += killed;
      if (killed) RunProgram(Peer("ReplaceInPlaceAndDie", {"load"}));
      // The library has to open the archive before unzip and Python do, because its open finishes
      // what the kill interrupted.
      const std::optional<Members> members = LoadAll("locked/a.zip");
      ASSERT_TRUE(members == old_members || members == new_members);
      new_ones += members == new_members;
      Shell("unzip -tq locked/a.zip");
      Python("assert zipfile.ZipFile('locked/a.zip').testzip() is None");
      EXPECT_TRUE(killed || members == new_members);
      restore();
      if (!killed) break;
    }
  }
  fs::permissions("locked", fs::perms(0755));
  EXPECT_GT(kills, 10);
  // The three runs that are not killed give one new archive each, so a fourth proves that some
  // killed replacement was completed and not just undone.
  EXPECT_GT(new_ones, 3);
  EXPECT_EQ(FolderEntries("locked"), (std::set<std::string>{"a.zip"}));
}

TEST(MemberReader, DeliversAnUndecodedMethodAsItIsStored) {
  WriteFile("a", Prose(5000));
  Shell("zip -q -Z bzip2 -P pw a.zip a");
  zip::QelZipReader archive;
  ASSERT_TRUE(archive.Open("a.zip"));
  zip::MemberReader member(archive);
  ASSERT_TRUE(member.Open("pw"));
  std::string raw(5000, '\0');
  raw.resize(member.Read(raw).value());
  // A zip member's CRC covers the unpacked data, so bytes delivered still packed must not be
  // measured against it.
  EXPECT_FALSE(member.crc_mismatch());
  WriteFile("raw", raw);
  Python("import bz2; assert bz2.open('raw').read() == open('a', 'rb').read()");
}

}  // namespace
}  // namespace qel::test
