// Full disks, killed processes, exhausted memory and damaged files.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include "compound_content.h"
#include "platform/byte_order.h"
#include "support/faults.h"

namespace qel::test {
namespace {

Content Bystanders() {
  Content content = {{"box/", ""}, {"box/large", RandomBytes(70'000)}};
  for (int i = 0; i < 20; ++i) content["b" + std::to_string(i)] = RandomBytes(i * 250, i);
  return content;
}

// Returns the file's bytes.
std::string MakeCommittedFile() {
  Add(Create(), Bystanders());
  Add(Open(), {{"doomed", RandomBytes(80'000)}, {"growing", RandomBytes(100)}});
  return ReadFile(kFile);
}

// Rebalances the bystanders' tree, shares their mini stream, and takes freed sectors again. It
// allocates nothing itself.
HRESULT MakeChanges(const Storage& root) {
  static const char data[90'000] = {1};
  if (const auto status = root.Destroy(u"doomed"); !status.ok()) return status.error();
  const std::pair<const char16_t*, size_t> writes[] = {
      {u"a1", 700}, {u"a2", sizeof data}, {u"a3", 4000}, {u"growing", 5000}};
  for (const auto& [name, size] : writes) {
    const auto stream =
        root.Find(name).ok() ? root.OpenStream(name, Access::kReadWrite) : root.CreateStream(name);
    if (!stream.ok()) return stream.error();
    if (const HRESULT result = (*stream)->Write(data, size, nullptr); result != S_OK) return result;
  }
  return root.Flush().error();
}

void ExpectBystandersWhole(Content content) {
  std::erase_if(content, [](const auto& element) { return element.first[0] != 'b'; });
  EXPECT_TRUE(Same(content, Bystanders()));
}

QEL_TEST_PEER(DieWhileChanging) {
  const Storage root = Open();
  FailNth fault(Call::kWrite, std::stoi(args[0]), FailNth::kKill);
  return MakeChanges(root);
}

TEST(CompoundFaults, AKillAtAnyWriteCostsNoCommittedStream) {
  const std::string committed = MakeCommittedFile();
  std::set<std::string> judged_headers;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    WriteFile(kFile, committed);
    const int status = RunProgram(Peer("DieWhileChanging", {std::to_string(n)})).status;
    const Content content = ContentOf(Open());
    ExpectBystandersWhole(content);
    if (judged_headers.insert(ReadFile(kFile).substr(0, 512)).second) {
      EXPECT_TRUE(Same(ContentByOlefile(), content));
    }
    if (status == 0) break;
    ASSERT_EQ(status, 128 + SIGKILL);
  }
  EXPECT_EQ(judged_headers.size(), 3);
}

// Destroys "lost" or cuts it to args[0] bytes, lengthens "kept" and commits; killed at write
// args[1].
QEL_TEST_PEER(DieWhileCommittingALoss) {
  static const char data[3000] = {2};
  const Storage root = Open();
  FailNth fault(Call::kWrite, std::stoi(args[1]), FailNth::kKill);
  if (args[0] == "destroy") {
    Must(root.Destroy(u"lost"));
  } else {
    Must(Must(root.OpenStream(u"lost", Access::kReadWrite))->SetSize(std::stoul(args[0])));
  }
  const StreamPtr kept = Must(root.OpenStream(u"kept", Access::kReadWrite));
  Must(kept->Seek(0, STREAM_SEEK_END, nullptr));
  Must(kept->Write(data, sizeof data, nullptr));
  return root.Flush().error();
}

// With room on the disk, a commit leaves the sectors that a stream has lost as they are until the
// header shows it, so the last commit shows that stream whole.
TEST(CompoundFaults, AKillDuringACommitCostsNoLostStream) {
  const Content committed = {{"lost", RandomBytes(40'000)}, {"kept", RandomBytes(6000, 1)}};
  Add(Create(), committed);
  const std::string bytes = ReadFile(kFile);
  for (const char* loss : {"destroy", "9000", "1000"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << loss << ' ' << n);
      WriteFile(kFile, bytes);
      const int status =
          RunProgram(Peer("DieWhileCommittingALoss", {loss, std::to_string(n)})).status;
      if (status == 0) break;
      ASSERT_EQ(status, 128 + SIGKILL);
      EXPECT_TRUE(Same(ContentByOlefile(), committed));
      EXPECT_TRUE(Same(ContentOf(Open(Access::kRead)), committed));
    }
  }
}

// The commit of DieInAFullDiskCommit finds the disk full at its first write, as on a disk that has
// room only inside the file, and the process gets SIGKILL at its write `kill_at`.
std::atomic<int> kill_at = 0;
std::atomic<int> commit_writes = 0;

int RefuseRoomThenKill(Call call) {
  if (call != Call::kWrite) return 0;
  const int n = ++commit_writes;
  if (n == kill_at) std::raise(SIGKILL);
  return n == 1 ? ENOSPC : 0;
}

constexpr int kNoSmallDisk = 77;
constexpr char kFileOnDisk[] = "disk/test.cmp";

// Fills the rest of the small disk with a plain file.
void FillTheDisk() {
  const std::string block(4096, '\0');
  std::ofstream filler("disk/filler", std::ios::binary);
  while (filler.write(block.data(), block.size()) && filler.flush()) {
  }
}

Content BeforeTheFullDisk() {
  Content content = Bystanders();
  content.merge(Content{{"lost", RandomBytes(3'400'000, 3)},
                        {"little", RandomBytes(300, 4)},
                        {"kept", RandomBytes(6000, 5)}});
  return content;
}

Content AfterTheFullDisk() {
  Content content = BeforeTheFullDisk();
  content.erase("lost");
  content.erase("little");
  content["kept"] += std::string(3000, '\2');
  content["new"] = RandomBytes(20'000, 6);
  return content;
}

Content AfterTheSecondCommit() {
  Content content = AfterTheFullDisk();
  content.erase("b3");
  content["new"].resize(1000);
  content["later"] = RandomBytes(100'000, 7);
  return content;
}

// Then destroys "b3", cuts "new" and adds "later", in the room that "lost" has left.
HRESULT CommitAgain(const Storage& root) {
  if (const auto status = root.Destroy(u"b3"); !status.ok()) return status.error();
  const auto cut = root.OpenStream(u"new", Access::kReadWrite);
  if (!cut.ok()) return cut.error();
  if (const HRESULT result = (*cut)->SetSize(1000); result != S_OK) return result;
  const auto later = root.CreateStream(u"later");
  if (!later.ok()) return later.error();
  const std::string bytes = AfterTheSecondCommit()["later"];
  if (const HRESULT result = (*later)->Write(bytes.data(), bytes.size(), nullptr); result != S_OK)
    return result;
  return root.Flush().error();
}

// Lengthens "kept", adds "new", destroys "lost" and "little", and commits on a full disk: that of
// the fault injection for args[1] "injected", a small one that it fills itself for "real". Then
// commits again, killed at write args[0] of the two commits.
QEL_TEST_PEER(DieInAFullDiskCommit) {
  const bool real = args[1] == "real";
  const std::string more(3000, '\2');
  const Storage root = Open(Access::kReadWrite, real ? kFileOnDisk : kFile);
  const StreamPtr kept = Must(root.OpenStream(u"kept", Access::kReadWrite));
  Must(kept->Seek(0, STREAM_SEEK_END, nullptr));
  Must(kept->Write(more.data(), more.size(), nullptr));
  Add(root, {{"new", AfterTheFullDisk()["new"]}});
  Must(root.Destroy(u"lost"));
  Must(root.Destroy(u"little"));
  if (real) {
    FillTheDisk();
    FailNth fault(Call::kWrite, std::stoi(args[0]), FailNth::kKill);
    Must(root.Flush());
    return CommitAgain(root);
  }
  kill_at = std::stoi(args[0]);
  platform::g_fault_hook = RefuseRoomThenKill;
  Must(root.Flush());
  return CommitAgain(root);
}

// Runs DieInAFullDiskCommit on a small disk of its own, which goes with this process, and brings
// the file back. Only root may make the disk.
QEL_TEST_PEER(DieInACommitOnASmallDisk) {
  std::filesystem::create_directory("disk");
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "disk", "tmpfs", 0, "size=8m") != 0)
    return kNoSmallDisk;
  std::filesystem::copy_file(kFile, kFileOnDisk);
  const int status = RunProgram(Peer("DieInAFullDiskCommit", {args[0], "real"})).status;
  std::filesystem::copy_file(kFileOnDisk, kFile, std::filesystem::copy_options::overwrite_existing);
  return umount("disk") == 0 ? status : 1;
}

// Whatever the moment of the kill, the file shows the last commit or the new one, stream by stream,
// to us and to independent readers; and the commits get through the full disk.
void KillAtEveryWriteOfAFullDiskCommit(const std::string& peer, const Arguments& arguments) {
  const Content committed = BeforeTheFullDisk();
  const Content changed = AfterTheFullDisk();
  const Content changed_again = AfterTheSecondCommit();
  Add(Create(), committed);
  const std::string bytes = ReadFile(kFile);
  int kills = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    WriteFile(kFile, bytes);
    Arguments peer_arguments = {std::to_string(n)};
    peer_arguments.insert(peer_arguments.end(), arguments.begin(), arguments.end());
    const int status = RunProgram(Peer(peer, peer_arguments)).status;
    if (status == kNoSmallDisk) GTEST_SKIP() << "Only root can mount a small disk.";
    // 7-Zip is left out: it rightly warns of the bytes that the killed process wrote beyond.
    const Content content = ContentOf(Open(Access::kRead));
    const bool is_last = Same(content, changed_again);
    EXPECT_TRUE(is_last || Same(content, changed) || Same(content, committed));
    EXPECT_TRUE(Same(ContentByOlefile(), content));
    ExpectReadByGsf(content);
    if (status == 0) {
      EXPECT_TRUE(is_last);
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL);
    ++kills;
  }
  EXPECT_GE(kills, 3);
}

TEST(CompoundFaults, AKillInAFullDiskCommitLeavesTheLastCommitOrTheNew) {
  KillAtEveryWriteOfAFullDiskCommit("DieInAFullDiskCommit", {"injected"});
}

TEST(CompoundFaults, AKillInACommitOnAFullSmallDiskLeavesTheLastCommitOrTheNew) {
  KillAtEveryWriteOfAFullDiskCommit("DieInACommitOnASmallDisk", {});
}

TEST(CompoundFaults, AFailureAtAnyCallIsReportedAndCostsNoCommittedStream) {
  const std::string committed = MakeCommittedFile();
  Must(MakeChanges(Open()));
  const Content changed = ContentOf(Open());
  const std::tuple<Call, FailNth::Mode, HRESULT> cases[] = {
      {Call::kWrite, FailNth::kFromThenOn, STG_E_MEDIUMFULL},
      {Call::kWrite, FailNth::kOnce, STG_E_MEDIUMFULL},
      {Call::kRead, FailNth::kOnce, STG_E_READFAULT},
      {Call::kStatus, FailNth::kOnce, STG_E_READFAULT},
      {Call::kAllocate, FailNth::kOnce, STG_E_INSUFFICIENTMEMORY}};
  for (const auto& [call, mode, expected] : cases) {
    for (int n = 1;; ++n) {
      WriteFile(kFile, committed);
      FailNth fault(call, n, mode);
      const HRESULT result = [] {
        const auto root = Storage::OpenFile(kFile, Access::kReadWrite, Share::kExclusive);
        return root.ok() ? MakeChanges(*root) : root.error();
      }();
      if (!fault.Stop()) break;
      SCOPED_TRACE(testing::Message() << static_cast<int>(call) << ' ' << n);
      const Content content = ContentOf(Open());
      ExpectBystandersWhole(content);
      // A commit that once finds the disk full places its tables again, in the room of the
      // destroyed stream, and gets through.
      if (call == Call::kWrite && mode == FailNth::kOnce && result == S_OK) {
        EXPECT_TRUE(Same(content, changed));
      } else {
        EXPECT_EQ(result, expected);
      }
    }
  }
}

TEST(CompoundFaults, WorkGoesOnOnceTheDiskHasRoom) {
  const std::string committed = MakeCommittedFile();
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    WriteFile(kFile, committed);
    std::optional<Storage> root = Open();
    FailNth fault(Call::kWrite, n, FailNth::kFromThenOn);
    MakeChanges(*root);
    if (!fault.Stop()) break;
    Add(*root, {{"later", RandomBytes(6000)}});
    const Content content = ContentOf(*root);
    ExpectBystandersWhole(content);
    Must(root->Flush());
    root.reset();
    EXPECT_TRUE(Same(n % 4 == 0 ? ContentByOlefile() : ContentOf(Open()), content));
  }
}

TEST(CompoundFaults, ARefusedSizeTakesNoRoom) {
  const StreamPtr stream = Must(Create().CreateStream(u"s"));
  {
    FailNth fault(Call::kWrite, 1);
    EXPECT_EQ(stream->SetSize(50'000'000), STG_E_MEDIUMFULL);
  }
  Must(stream->Commit());
  EXPECT_LT(std::filesystem::file_size(kFile), 4096);
  EXPECT_TRUE(Same(ContentByOlefile(), {{"s", ""}}));
}

// Room that a stream gains by its size alone, or by a write far beyond its end, is left to the
// system until it is written, with the tables' reserve after it.
TEST(CompoundFaults, AGrownSizeTakesNoRoomUntilWritten) {
  constexpr uint64_t kSize = 300'000'000;
  const std::function<HRESULT(IStream&)> growths[] = {
      [](IStream& stream) { return stream.SetSize(kSize); },
      [](IStream& stream) {
        Must(stream.Seek(kSize - 1, STREAM_SEEK_SET, nullptr));
        return stream.Write("x", 1, nullptr);
      }};
  for (const auto& grow : growths) {
    {
      const Storage root = Create();
      Add(root, {{"before", RandomBytes(5000)}});
      const StreamPtr stream = Must(root.CreateStream(u"grown"));
      Must(grow(*stream));
      Add(root, {{"after", RandomBytes(5000, 2)}});
    }
    struct stat status;
    ASSERT_EQ(stat(kFile, &status), 0);
    EXPECT_GT(status.st_size, kSize);
    EXPECT_LT(status.st_blocks * 512, 8'000'000);
    const StreamPtr stream = Must(Open(Access::kRead).OpenStream(u"grown", Access::kRead));
    std::string bytes(4096, '?');
    for (const uint64_t offset : {uint64_t{0}, kSize / 2, kSize - bytes.size() - 1}) {
      Must(stream->Seek(offset, STREAM_SEEK_SET, nullptr));
      Must(stream->Read(bytes.data(), bytes.size(), nullptr));
      EXPECT_EQ(bytes, std::string(bytes.size(), '\0')) << offset;
    }
  }
}

// In a file of small streams the tables, and the reserve for them, are a large part of the file,
// and a version 3 file must still end at 2 GiB. Most of it is a sparse stream here.
TEST(CompoundFaults, SmallStreamsEndAVersion3FileAt2GiB) {
  constexpr uint64_t kMaxSize = uint64_t{1} << 31;
  const std::string bytes = RandomBytes(16);
  size_t written = 0;
  {
    const Storage root = Create();
    Must(Must(root.CreateStream(u"sparse"))->SetSize(1'950'000'000));
    for (HRESULT result = S_OK;; ++written) {
      const auto stream = root.CreateStream(Wide(std::to_string(written)));
      result = stream.ok() ? (*stream)->Write(bytes.data(), bytes.size(), nullptr) : stream.error();
      if (result == S_OK) continue;
      EXPECT_EQ(result, STG_E_MEDIUMFULL);
      break;
    }
    EXPECT_LE(std::filesystem::file_size(kFile), kMaxSize);
  }
  EXPECT_LE(std::filesystem::file_size(kFile), kMaxSize);
  EXPECT_GT(written, 100'000);
  // The stream whose write failed may be there, empty.
  EXPECT_LE(Must(Open(Access::kRead).List()).size() - written, 2);
}

TEST(CompoundFaults, AFailedMoveLeavesTheElementWhereItWas) {
  const Storage source = Create("source.cmp");
  const Storage target = Create();
  Add(source, Bystanders());
  Content rest = Bystanders();
  Content box;
  for (const char* path : {"box/", "box/large"}) box.insert(rest.extract(path));
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FailNth fault(Call::kWrite, n);
    const HRESULT result = source.MoveElement(u"box", target, u"box").error();
    if (!fault.Stop()) break;
    // A commit that finds the disk full is tried once more inside the file, and may get through:
    // then the move is whole.
    if (result == S_OK) {
      EXPECT_TRUE(Same(ContentOf(source), rest));
      EXPECT_TRUE(Same(ContentOf(target), box));
      Must(target.MoveElement(u"box", source, u"box"));
      continue;
    }
    ++failures;
    EXPECT_EQ(result, STG_E_MEDIUMFULL);
    EXPECT_TRUE(Same(ContentOf(source), Bystanders()));
    EXPECT_TRUE(Same(ContentOf(target), {}));
  }
  EXPECT_GT(failures, 0);
}

// When the disk is full and the file has no free sectors, the tables go where the destroyed stream
// was, not past the end.
TEST(CompoundFaults, ACommitTakesTheRoomThatADestroyedStreamLeaves) {
  const Content content = {{"kept", RandomBytes(9000)}};
  Add(Create(), {{"doomed", RandomBytes(300'000)}});
  Add(Open(), content);
  const uintmax_t size = std::filesystem::file_size(kFile);
  {
    const Storage root = Open();
    Must(root.Destroy(u"doomed"));
    FailNth fault(Call::kWrite, 1);
    Must(root.Flush());
    EXPECT_TRUE(fault.Stop());
  }
  EXPECT_LE(std::filesystem::file_size(kFile), size);
  ExpectAllRead(content);
}

TEST(CompoundFaults, CommitReportsAFailedSync) {
  const StreamPtr stream = Must(Create().CreateStream(u"s"));
  for (const int n : {1, 2}) {
    FailNth fault(Call::kSync, n);
    EXPECT_EQ(stream->Commit(), STG_E_WRITEFAULT);
  }
}

TEST(CompoundDamage, IsRefusedAndLeftAsItIs) {
  RunJudge({"version4", kFile});
  const std::string sound = ReadFile(kFile);
  constexpr size_t kFat = 4096, kRoot = 2 * 4096, kMiniFat = 3 * 4096;
  constexpr size_t kLong = kRoot + 128, kShort = kRoot + 256;
  constexpr size_t kNameSize = 64, kLeft = 68, kChild = 76, kFirst = 116, kSize = 120;
  const std::tuple<const char*, size_t, uint32_t> damages[] = {
      {"sector size", 30, 0x6001F},
      {"FAT larger than the file", 44, 0x7FFFFFFF},
      {"FAT sector beyond the file", 76, 99},
      {"no directory", 48, 0xFFFFFFFE},
      {"cycle in the directory's chain", kFat + 4, 1},
      {"cycle in a stream", kFat + 5 * 4, 5},
      {"cycle at a stream's end", kFat + 4 * 4, 5},
      {"cycle in a mini stream", kMiniFat, 0},
      {"stream runs into the directory", kFat + 5 * 4, 1},
      {"stream starts in the FAT", kLong + kFirst, 0},
      {"stream beyond the file", kLong + kFirst, 6},
      {"stream beyond the mini stream", kShort + kFirst, 2},
      {"stream longer than its chain", kLong + kSize, 9000},
      {"absurd size", kLong + kSize + 4, 0xFFFFFFFF},
      {"absurd mini stream", kRoot + kSize + 4, 0x7FFFFFFF},
      {"cycle among siblings", kShort + kLeft, 1},
      {"root within itself", kRoot + kChild, 0},
      {"link beyond the directory", kShort + kLeft, 32},
      {"link to an unused entry", kShort + kLeft, 3},
      {"overlong name", kShort + kNameSize, 0x20042}};
  std::map<std::string, std::string> files;
  for (const auto& [what, offset, value] : damages)
    platform::StoreLittle<uint32_t>(&(files[what] = sound)[offset], value);
  files["namesakes"] = std::string(sound).replace(kShort, 66, sound, kLong, 66);
  for (const size_t size : {size_t{100}, kFat, kRoot + 100, sound.size() - 1})
    files["cut to " + std::to_string(size)] = sound.substr(0, size);

  for (const auto& [what, bytes] : files) {
    WriteFile(kFile, bytes);
    EXPECT_EQ(Storage::OpenFile(kFile, Access::kReadWrite, Share::kExclusive).error(),
              STG_E_DOCFILECORRUPT)
        << what;
    EXPECT_TRUE(ReadFile(kFile) == bytes) << what;
  }
}

TEST(CompoundDamage, HarmlessSloppinessIsAccepted) {
  Content content = {{"s", RandomBytes(5000)}};
  Add(Create(), content);
  std::string bytes = ReadFile(kFile);
  const auto sector_named_at = [&](size_t field) {
    return platform::LoadLittle<uint32_t>(&bytes[field]);
  };
  const size_t entry = (sector_named_at(48) + 1) * 512 + 128;
  const uint32_t fat_sector = sector_named_at(76);
  // Rubbish in the upper half of a size, and a FAT that calls its own sector free.
  platform::StoreLittle<uint32_t>(&bytes[entry + 124], 0xDEADBEEF);
  platform::StoreLittle<uint32_t>(&bytes[(fat_sector + 1) * 512 + fat_sector * 4], 0xFFFFFFFF);
  WriteFile(kFile, bytes);
  Add(Open(), {{"t", content["t"] = RandomBytes(9000, 2)}});
  ExpectAllRead(content);
}

}  // namespace
}  // namespace qel::test
