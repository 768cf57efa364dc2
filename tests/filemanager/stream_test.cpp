/*
 * Drives streams over plain files, memory files (names that start with '*') and elements of
 * compound files (names with '|') and checks their positions, contents and error codes. Where a
 * test needs a process that exits, mounts a disk or gives up rights, a QEL_TEST_PEER body runs as
 * a program of its own through RunProgram and reports by its exit status and the files it leaves.
 * CFMStream returns codes, while its base CFMStreamExcp returns results and throws CFMError.
 */
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/handles.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "filemanager/elements.h"
#include "support/process.h"

namespace qel::test {
namespace {

// The kinds differ in where resizing leaves the position, and in whether seeking extends.
void CompareWithModel(const std::string& path, uint32_t extra) {
  CFMStreamExcp stream;
  stream.Open(path.c_str(), kAnew | extra, FMO_CHECKED);
  // Seeded by the flags alone, so all three kinds of path meet the same draws and a failing step
  // comes up again in the next run.
  std::mt19937 random(extra);
  std::string model;
  int64_t at = 0;
  for (int step = 0; step < 2000; ++step) {
    const size_t size = 1 + random() % (random() % 8 == 0 ? 9000 : 300);
    const int64_t end = model.size();
    // Lies between 5000 before and 999 behind the position or the end, so streams shrink as well
    // as grow. The sum may be unsigned and wrap below zero; the explicit int64_t makes it negative
    // again before the clamp: position 100 and a draw of 1200 give -3700, hence 0.
    const int64_t place = std::max<int64_t>(0, (random() % 2 ? at : end) + random() % 6000 - 5000);
    if (const int action = random() % 16; action < 6) {
      const std::string bytes = RandomBytes(size, step);
      ASSERT_EQ(stream.Write(bytes.data(), size), size);
      if (extra & FM_APPEND) at = end;
      // A write behind the end leaves a gap that must read as zeros: with end 10, at 15 and 3
      // bytes, the model grows to 18 and bytes 10 to 14 are zero.
      model.resize(std::max(model.size(), at + size));
      model.replace(at, size, bytes);
      at += size;
    } else if (action < 11) {
      // substr throws for a start beyond the end; with the clamp such a read expects nothing.
      const std::string expected = model.substr(std::min(at, end), size);
      ASSERT_TRUE(Take(stream, size) == expected) << step;
      at += expected.size();
    } else if (action < 15) {
      const int64_t bases[] = {0, at, end};
      const uint32_t origin = random() % 3;
      ASSERT_EQ(stream.Seek(place - bases[origin], origin), at = place) << step;
      // A memory stream grows as soon as it is sought beyond its end; the others wait for a write.
      if (path[0] == '*') model.resize(std::max(end, at));
    } else {
      stream.SetStreamSize(place);
      model.resize(place);
      // A plain file's position goes to the new end even when the file grows: from 100, a resize
      // to 500 leaves 500 there and 100 elsewhere, while a resize to 40 leaves 40 in both.
      at = path == "plain" ? place : std::min(at, place);
    }
    ASSERT_EQ(stream.Tell(), at) << step;
  }
  stream.Close();
  EXPECT_TRUE(Get(path.c_str()) == model);
  ASSERT_EQ(CFMUtil::RemoveStream(path.c_str(), false), QEL_OK);
}

TEST_F(FileManager, StreamsAgreeWithAModel) {
  for (const char* path : {"plain", "*memory", "a.cmp|b|c"}) {
    for (const uint32_t extra : {0U, FM_BUFFERED, FM_APPEND, FM_APPEND | FM_BUFFERED}) {
      SCOPED_TRACE(testing::Message() << path << ' ' << extra);
      CompareWithModel(path, extra);
    }
  }
}

TEST_F(FileManager, CachedBytesCountForClonesAndWindowsButNotForTheSize) {
  CFMStream stream("f", kAnew | FM_BUFFERED, FMO_CHECKED), window, inner;
  CFMStreamExcp& throwing = stream;
  throwing.Write("0123456789", 10);
  EXPECT_EQ(throwing.GetStreamSize(), 0);
  throwing.Seek(2, 0);
  ASSERT_EQ(stream.OpenAtOffset(window), QEL_OK);
  uint64_t position = 0;
  // The window's 0 is the stream's 2. A step back from there is refused, although the stream has
  // bytes before it.
  EXPECT_EQ(window.Seek(-1, 1, position), FILE_IO_ERR);
  EXPECT_EQ(Take(window, 3), "234");
  ASSERT_EQ(window.OpenAtOffset(inner), QEL_OK);
  // Offsets add up: 2 where the window starts, 3 for the bytes read from it and 1 for this seek
  // make 6.
  EXPECT_EQ(inner.Seek(1, 0, position), QEL_OK);
  EXPECT_EQ(Take(inner), "6789");
}

TEST_F(FileManager, OnlyLiveObjectsAreOpenedByAddress) {
  Put("f", "text");
  auto source = std::make_unique<CFMStream>("f", FM_READ, FMO_CHECKED);
  const std::string name = "?" + std::to_string(reinterpret_cast<uintptr_t>(source.get()));
  CFMStream clone(name.c_str(), 0, 0);
  source.reset();
  EXPECT_EQ(Take(clone), "text");
  // An address has to be looked up among the live objects and not simply followed, or the deleted
  // source and ?8 would be used as objects.
  for (const std::string& bad :
       {name, std::string("?8"), std::string("?x"), std::string(1100, 'a')})
    EXPECT_EQ(TryOpen(bad, FM_READ), FILE_SYNTAX_ERR);
}

TEST_F(FileManager, TwinsKeepTheFirstFailureAndNeedAStartedManager) {
  CFMStream stream;
  uint32_t count = 7;
  EXPECT_EQ(stream.Open(static_cast<const char*>(nullptr), FM_READ, 0), FILE_OPEN_ERR);
  // The stream is not open, so the read must touch neither its buffer nor its count. Both are the
  // same variable here, and it keeps its 7.
  EXPECT_EQ(stream.Read(&count, 1, count), FILE_ACCESS_ERR);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(stream.GetLastError(), FILE_OPEN_ERR);
  EXPECT_EQ(stream.GetLastError(), QEL_OK);
  EXPECT_THROW(CFMStreamExcp().Tell(), CFMError);
  EXPECT_EQ(CFMStorage().Commit(), FILE_ACCESS_ERR);

  Put("*gone", "x");
  CFMNamedStream named("*named", FM_RDWR, FMO_CHECKED);
  ASSERT_EQ(named.Open(0, 0), QEL_OK);
  // An object outlives a stopped manager: it may be closed, is refused an open until the manager
  // starts again, and then works as before. Memory files do not survive the stop.
  QuitFileManager();
  EXPECT_EQ(named.Close(), QEL_OK);
  EXPECT_EQ(named.Open(0, 0), FILE_INIT_ERR);
  InitFileManager(false);
  EXPECT_EQ(named.Open(0, 0), QEL_OK);
  EXPECT_FALSE(StreamExists("*gone"));
}

TEST_F(FileManager, AMemoryFileMovesOnlyUnderItsSoleOpener) {
  CFMStream one("*M", kShared, FMO_CHECKED), other("*m", kShared, FMO_CHECKED);
  EXPECT_EQ(one.SetStreamSize(4096), QEL_OK);
  // 4096 bytes fit without a move. One more would need a larger block, which is refused while the
  // other stream is open.
  EXPECT_EQ(one.SetStreamSize(4097), FILE_MEM_ERR);
  other.Close();
  unsigned char* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(one.GetMemFilePtr(block, size), QEL_OK);
  block[0] = 'x';
  uint32_t written = 0;
  // Copies the file's own 4096 bytes to offset 4096. The block may move as it grows, though the
  // source points into it; byte 4096 must still be the x from byte 0, and byte 4095 the old zero.
  EXPECT_EQ(one.Write(block, size, size, written), QEL_OK);
  EXPECT_EQ(Get("*m").substr(4095, 2), std::string("\0x", 2));
}

TEST_F(FileManager, AFullDiskIsReportedAndCostsNeitherTheNameNorTheSource) {
  for (const uint32_t cache : {0U, FM_BUFFERED}) {
    // Linux's /dev/full refuses every write for want of room. With or without FM_BUFFERED the
    // stream first accepts the byte and reports the failure at Close, so a caller must look at
    // that result.
    CFMStream stream("/dev/full", FM_RDWR | FM_SHARE_EXCLUSIVE | cache, FMO_CHECKED);
    uint32_t written = 0;
    EXPECT_EQ(stream.Write("x", 1, written), QEL_OK);
    EXPECT_EQ(stream.Close(), FILE_DISKFULL_ERR);
  }
  Put("source", "text");
  EXPECT_EQ(CFMUtil::MoveStream("/dev/full", "source"), FILE_DISKFULL_ERR);
  EXPECT_EQ(Get("source"), "text");
}

TEST_F(FileManager, SimulatedFailuresStartAtTheGivenWrite) {
  RmInitSettingsCollection();
  CIntSetting("Kernel.FileManager.SimulateWriteError", 9, -1) = 2;
  CFMStream stream("f", kAnew, FMO_CHECKED);
  uint32_t written = 0;
  EXPECT_EQ(stream.Write("a", 1, written), QEL_OK);
  // The second write is reported as failed, yet its byte reaches the file; the third leaves
  // nothing there. Hence "ab" below.
  EXPECT_EQ(stream.Write("b", 1, written), FILE_IO_ERR);
  EXPECT_EQ(stream.Write("c", 1, written), FILE_IO_ERR);
  EXPECT_EQ(kQelGetGlobalIOError(), FILE_IO_ERR);
  stream.Close();
  EXPECT_EQ(ReadFile("f"), "ab");
}

TEST_F(FileManager, ACopyCountsAsOneWriteForEachKibibyte) {
  RmInitSettingsCollection();
  const std::string bytes = RandomBytes(100 * 1024 + 1);
  Put("*source", bytes);
  ASSERT_EQ(CFMUtil::CopyStream("doc.cmp|s", "*source", 0, false), QEL_OK);
  ASSERT_EQ(CFMUtil::CopyStream("whole", "doc.cmp|s", 0, false), QEL_OK);
  EXPECT_TRUE(ReadFile("whole") == bytes);
  // 100 KiB and one byte make 101 pieces, and the count already stands at 101 when this copy
  // starts. Its third piece is number 104, which fails but is still written, so 3 KiB remain.
  CIntSetting("Kernel.FileManager.SimulateWriteError", 9, -1) = 101 + 3;
  EXPECT_EQ(CFMUtil::CopyStream("cut", "whole", 0, false), FILE_IO_ERR);
  EXPECT_EQ(ReadFile("cut").size(), 3 * 1024);
}

constexpr int kNoSmallDisk = 77;

// Fills a disk of 3 MiB with a stream in pieces of args[0] bytes, committed after each piece when
// args[1] is "1", removes the stream and changes the file again; then leaves a copy of it here. The
// disk is private to this process and goes with it. Only root may make it.
QEL_TEST_PEER(FillADiskAndMakeRoom) {
  std::filesystem::create_directory("disk");
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "disk", "tmpfs", 0, "size=3m") != 0)
    return kNoSmallDisk;
  InitFileManager(false);
  Put("disk/doc.cmp|kept", RandomBytes(20'000));
  {
    CFMStorage root("disk/doc.cmp|", FM_RDWR, FMO_CHECKED);
    CFMStream stream;
    EXPECT_EQ(root.CreateStream("grown", FM_RDWR, stream, FMO_CHECKED), QEL_OK);
    const std::string piece = RandomBytes(std::stoul(args[0]), 2);
    uint32_t written = 0;
    while (stream.Write(piece.data(), piece.size(), written) == QEL_OK) {
      if (args[1] == "1") (void)stream.Commit();
    }
    (void)stream.Close();
    EXPECT_EQ(root.RemoveElement("grown"), QEL_OK);
    EXPECT_EQ(root.Commit(), QEL_OK);
    EXPECT_EQ(root.Commit(), QEL_OK);
  }
  Put("disk/doc.cmp|later", "text");
  // A disk with open files cannot be unmounted, and its contents vanish with it: hence stop, copy
  // and unmount in this order.
  QuitFileManager();
  std::filesystem::copy_file("disk/doc.cmp", "doc.cmp");
  return umount("disk");
}

TEST_F(FileManager, ACompoundFileCommitsAgainOnceAFullDiskHasRoom) {
  const std::string judge = SourceFile("tests/platform/compound_judge.py");
  // The stream meets the disk's end in single sectors or aligned blocks, committed or not.
  for (const auto& [piece, commits] : {std::pair("65536", "0"), {"512", "0"}, {"7777", "1"}}) {
    SCOPED_TRACE(piece);
    const int status = RunProgram(Peer("FillADiskAndMakeRoom", {piece, commits})).status;
    if (status == kNoSmallDisk) GTEST_SKIP() << "Only root can mount a small disk.";
    ASSERT_EQ(status, 0);
    // Readers other than the library judge the file, so that a mistake shared by its own writing
    // and reading shows.
    ASSERT_EQ(RunProgram({kPython, judge, "extract", "doc.cmp", "out"}).status, 0);
    EXPECT_TRUE(ReadFile("out/kept") == RandomBytes(20'000));
    EXPECT_EQ(ReadFile("out/later"), "text");
    EXPECT_FALSE(std::filesystem::exists("out/grown"));
    EXPECT_EQ(RunProgram({"gsf", "cat", "doc.cmp", "later"}).output, "text");
    EXPECT_TRUE(RunProgram({"7z", "x", "-so", "-tcompound", "doc.cmp", "kept"}).output ==
                RandomBytes(20'000));
    std::filesystem::remove_all("out");
    std::filesystem::remove("doc.cmp");
  }
}

QEL_TEST_PEER(ExitWithOpenStream) {
  InitFileManager(false);
  CFMStreamExcp stream("f", kAnew, FMO_CHECKED);
  stream.Write("kept", 4);
  // std::exit destroys no local objects, so the bytes get into the file only if the library writes
  // them out during the exit.
  std::exit(0);
}

TEST_F(FileManager, ExitWritesWhatAnOpenFileHasAccepted) {
  RunProgram(Peer("ExitWithOpenStream"));
  EXPECT_EQ(ReadFile("f"), "kept");
}

// Gives its text, takes nothing and knows no size.
struct CallersStream final : IStream {
  // Advances by what it gave. string::copy throws for a start beyond the text, so a seek must stay
  // within 0 to 10.
  HRESULT Read(void* buffer, uint32_t size, uint32_t* read) override {
    at += * read = text.copy(static_cast<char*>(buffer), size, at);
    return S_OK;
  }
  // Answers S_OK even when it cannot seek; the position it gives back is what shows that it
  // stayed.
  HRESULT Seek(int64_t offset, STREAM_SEEK origin, uint64_t* position) override {
    *position = at = seekable && origin == STREAM_SEEK_SET ? offset : at;
    return S_OK;
  }
  HRESULT Write(const void*, uint32_t, uint32_t* written) override { return *written = 0; }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  HRESULT QueryInterface(const GUID&, void**) override { return E_FAIL; }
  HRESULT SetSize(uint64_t) override { return E_FAIL; }
  HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_FAIL; }
  HRESULT Commit() override { return E_FAIL; }
  HRESULT LockRegion(uint64_t, uint64_t) override { return E_FAIL; }
  HRESULT UnlockRegion(uint64_t, uint64_t) override { return E_FAIL; }
  HRESULT Stat(STATSTG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Clone(IStream**) override { return E_FAIL; }

  std::string text = "0123456789";
  size_t at = 4;
  bool seekable = true;
  uint32_t references = 1;
};

TEST_F(FileManager, ACallersStreamIsUsedInPlaceOrCopied) {
  CallersStream seekable, stuck;
  stuck.seekable = false;
  CFMStream stream;
  ASSERT_EQ(stream.Attach(&seekable), QEL_OK);
  EXPECT_EQ(Take(stream), "0123456789");
  uint64_t count = 0;
  EXPECT_EQ(stream.GetStreamSize(count), FILE_ACCESS_ERR);
  Put("*source", "text");
  EXPECT_EQ(CFMStream("*source", FM_READ, 0).CopyTo(stream, 4, count), FILE_WRITE_ERR);

  ASSERT_EQ(stream.Attach(&stuck), QEL_OK);
  // Attach takes over the caller's reference. One is released when its stream is replaced, the
  // other once its bytes are copied, so both counts go from 1 to 0.
  EXPECT_EQ(seekable.references + stuck.references, 0);
  char name[1024];
  ASSERT_EQ(stream.GetStreamName(name, sizeof name), QEL_OK);
  CFMStream clone(stream);
  EXPECT_EQ(stream.Close(), QEL_OK);
  // The copy begins where the stuck stream stood, at 4. It has a name and lasts until the last
  // stream on it closes.
  EXPECT_EQ(Take(clone), "456789");
  EXPECT_TRUE(StreamExists(name));
  clone.Close();
  EXPECT_FALSE(StreamExists(name));
}

constexpr int kCannotDenyWriting = 2;

QEL_TEST_PEER(LockStream) {
  // Root may write whatever the permissions say, so its rights go before the manager starts.
  if (!DropFilePermissionOverrides()) return kCannotDenyWriting;
  InitFileManager(false);
  CFMStream stream("./f", kShared, FMO_CHECKED);
  EXPECT_EQ(stream.Lock(0), QEL_OK);
  return 0;
}

// The locks between processes live in the run-time folder; where we may not write there, they
// live in the temporary folder.
TEST_F(FileManager, ARunTimeFolderWhereWeMayNotWriteGivesWayToTheTemporaryOne) {
  Put("f", "text");
  std::filesystem::create_directory("locked");
  std::filesystem::permissions(
      "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const Outcome peer = RunProgram(
      Peer("LockStream"), {"XDG_RUNTIME_DIR=" + std::filesystem::absolute("locked").string()});
  std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
  if (peer.status == kCannotDenyWriting) GTEST_SKIP() << "root's rights cannot be dropped here";
  EXPECT_EQ(peer.status, 0) << peer.output;
}

}  // namespace
}  // namespace qel::test
