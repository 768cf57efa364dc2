/*
 * Makes the n-th allocation, open, read, write or status call fail and checks that the file API
 * answers with an error code, keeps earlier data intact and leaks neither descriptors nor handles.
 * Several tests raise n until the fault is no longer reached, which covers each such call on the
 * way. Faults are stopped before the checks wherever the test's own calls could trip over them.
 * The last test needs no fault and looks at flushing across a fork.
 */
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/file_search.h>
#include <qeldiag/files/locked_files.h>
#include <qeldiag/files/standard_streams.h>
#include <sys/wait.h>

#include <filesystem>

#include "files/handles.h"
#include "files/handles/handle_table.h"
#include "support/faults.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

// Adds up to 30011, the length of kBytes, so the two must change together. The sizes mix pieces of
// a few bytes with much larger ones.
constexpr uint32_t kPieces[] = {10, 5000, 5000, 20000, 1};
const std::string kBytes = RandomBytes(30011);

auto CountDescriptors() {
  // The iterator's own descriptor shows up in the listing too. It is counted each time, so
  // comparing two results stays valid.
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

// The first failure. It allocates nothing itself.
QELERR WriteAndReadBack(const char* name, char* copy) {
  HQELFILE file = 0;
  QELERR result = kQelOpenU8(name, kCreate, &file);
  uint32_t count = 0;
  for (size_t done = 0; const uint32_t piece : kPieces) {
    if (result == QEL_OK) result = kQelWrite(file, &kBytes[done], piece, &count);
    done += piece;
  }
  // Runs even when the open failed: the handle is then 0, and closing 0 succeeds. An earlier error
  // wins over one from closing, which may itself be the first to show a failed write.
  if (const QELERR closed = kQelClose(file); result != QEL_OK || closed != QEL_OK) {
    return result != QEL_OK ? result : closed;
  }
  HQELFILE tail = 0;
  result = kQelOpenU8(name, QELF_READ, &file);
  // The second handle starts at the file's position, here 0, so the whole content is read through
  // it.
  if (result == QEL_OK) result = kQelOpenAtOffset(file, QELF_READ, &tail);
  for (const uint32_t piece : kPieces) {
    if (result == QEL_OK) result = kQelRead(tail, copy, piece, &count);
    copy += count;
  }
  kQelClose(tail);
  kQelClose(file);
  return result;
}

TEST(HandleFaults, EveryFaultGivesACodeOrTheRightBytesAndLeaksNothing) {
  const char* const disk = "a disk file with a name that needs the heap";
  const char* const memory = "*a memory file with a name that needs the heap";
  const struct {
    const char* name;
    Call call;
    QELERR code;  // QEL_OK where the code varies.
  } cases[] = {{disk, Call::kAllocate, QEL_OK},         {memory, Call::kAllocate, QEL_OK},
               {disk, Call::kWrite, FILE_DISKFULL_ERR}, {disk, Call::kRead, FILE_READ_ERR},
               {disk, Call::kOpen, FILE_OPEN_ERR},      {disk, Call::kStatus, FILE_OPEN_ERR}};
  const auto descriptors = CountDescriptors();
  for (const auto& c : cases) {
    for (const FailNth::Mode mode : {FailNth::kOnce, FailNth::kFromThenOn}) {
      // Ends with the first n that the run no longer reaches, when the whole round trip has gone
      // through without a fault.
      for (int n = 1;; ++n) {
        // Allocated before the fault is armed, so that the failure hits the library and not the
        // test.
        std::string copy(kBytes.size(), '\0');
        FailNth fault(c.call, n, mode);
        const QELERR result = WriteAndReadBack(c.name, copy.data());
        const bool reached = fault.Stop();
        kQelRemoveU8(c.name);
        // Holds in both directions: success with wrong bytes fails the test, and so does an error
        // after all bytes came back right.
        ASSERT_EQ(result == QEL_OK, copy == kBytes) << c.name << n;
        ASSERT_EQ(CountDescriptors(), descriptors);
        // The lowest free handle is given out first, so getting 1 shows that the failed run left
        // no handle behind there.
        ASSERT_EQ(OpenHandle("*probe", kCreate), 1u);
        kQelRemoveU8("*probe");
        if (!reached) break;
        // The library can do without some allocations, and without reading ahead.
        const bool excused =
            c.call == Call::kAllocate || (c.call == Call::kRead && result == QEL_OK);
        ASSERT_TRUE(excused || result == c.code) << c.name << n;
      }
    }
  }
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
}

TEST(HandleFaults, AFailedWriteLeavesAMemoryFileAsItWas) {
  const HQELFILE file = OpenHandle("*file", kCreate);
  Put(file, "kept");
  // Starts at a value other than 0, which shows that the failed write sets the count.
  uint32_t written = 9;
  FailNth fault(Call::kAllocate, 1, FailNth::kFromThenOn);
  const QELERR result = kQelWrite(file, kBytes.data(), kBytes.size(), &written);
  fault.Stop();
  EXPECT_EQ(result, API_GPFAULT_ERR);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Fetch("*file"), "kept");
}

TEST(HandleFaults, AcceptedBytesWaitUntilTheDiskHasRoom) {
  const HQELFILE file = OpenHandle("file", kCreate);
  Put(file, "patient");
  // The seek fails along with the commit, because the waiting bytes cannot be written out. They
  // must stay in the buffer, so that the close after the fault has ended can still deliver them.
  FailNth fault(Call::kWrite, 1, FailNth::kFromThenOn, EIO);
  EXPECT_EQ(kQelCommit(file), FILE_WRITE_ERR);
  EXPECT_EQ(kQelSeek(file, 0, QEL_SEEK_SET), FILE_SEEK_ERR);
  fault.Stop();
  EXPECT_EQ(kQelClose(file), QEL_OK);
  EXPECT_EQ(ReadFile("file"), "patient");
}

TEST(HandleFaults, AStreamNoticesEveryFailedWrite) {
  for (int n = 1;; ++n) {
    FailNth fault(Call::kWrite, n, FailNth::kFromThenOn);
    std::ofstream_r out("file");
    out << kBytes;
    // Closing writes out what is still buffered, so it has to happen while the fault is active.
    out.close();
    const bool reached = fault.Stop();
    EXPECT_EQ(out.fail(), reached);
    // Whatever reached the file must be an unbroken beginning of the data.
    EXPECT_TRUE(kBytes.starts_with(ReadFile("file")));
    if (!reached) break;
  }
}

TEST(HandleFaults, AFailedRewriteLeavesALockedFileAsItWas) {
  WriteFile("file", "old");
  void* file = RmOpenLockedFile("file", kUpdate);
  // Fails the first and then the second write. The new text is longer than the old, so any part of
  // it left in the file would show.
  for (const int n : {1, 2}) {
    const FailNth fault(Call::kWrite, n);
    EXPECT_FALSE(RmWriteFullLockedFile(file, buff_of<char>("new and longer")));
    EXPECT_EQ(ReadFile("file"), "old");
  }
  RmCloseLockedFile(file);
}

TEST(HandleFaults, ASearchWithoutMemoryDoesNotPassForAFinishedOne) {
  WriteFile("a folder with a long name/below/wanted.txt", "");
  for (int n = 1;; ++n) {
    void* tree = nullptr;
    void* folder = nullptr;
    FailNth fault(Call::kAllocate, n);
    const QELERR in_tree = kQelFindFirstEx("**/*.txt", &tree, nullptr, nullptr);
    const QELERR in_folder =
        kQelFindFirstW(u"a folder with a long name/below/*", &folder, nullptr, nullptr);
    const bool reached = fault.Stop();
    kQelFindCloseEx(tree);
    kQelFindClose(folder);
    // The single fault hits one of the two searches, and the other succeeds. The smaller result is
    // the failing one, as error codes lie below QEL_OK.
    EXPECT_EQ(std::min(in_tree, in_folder), reached ? FILE_MEM_ERR : QEL_OK);
    if (!reached) break;
  }
}

TEST(HandleFaults, AFolderThatCouldNotBeReadDoesNotPassForCleared) {
  WriteFile("folder/left.tmp", "");
  for (const char* name : {"folder/*.tmp", "folder"}) {
    // The folder exists but cannot be opened, which must not look like a folder without matches. A
    // folder that is missing, as below, is fine.
    const FailNth fault(Call::kOpen, 1);
    EXPECT_EQ(kQelRemoveU8(name), FILE_REMOVE_ERR) << name;
  }
  EXPECT_EQ(kQelRemoveU8("missing/*.tmp"), QEL_OK);
}

TEST(HandleExit, FlushesWhatWasNeverClosedButNothingOfAParents) {
  const HQELFILE log = OpenHandle("log", QELF_APPEND);
  Put(log, "once");
  // The child inherits a copy of the unwritten buffer. If it flushed that copy, the text would end
  // up in the log twice. _exit skips the exit handlers, so nothing else is flushed either.
  if (fork() == 0) {
    files::FlushOpenFiles();
    _exit(0);
  }
  wait(nullptr);
  // Still empty after the child has ended, so the text has not left the parent's buffer yet.
  EXPECT_EQ(ReadFile("log"), "");
  files::FlushOpenFiles();
  EXPECT_EQ(ReadFile("log"), "once");
}

}  // namespace
}  // namespace qel::test
