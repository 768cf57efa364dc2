/*
 * Runs the handle API through reading, writing, seeking, resizing, line input and opening at an
 * offset, and then checks modes, tracing and the handle table. Tests with a parameter run once on
 * a disk file and once on a memory file, whose name starts with a star, and expect the same
 * behaviour from both. The main one compares thousands of random operations with a plain string.
 * Handles come from one table shared by the process, so tests that count them depend on what is
 * still open.
 */
#include "files/handles.h"

#include <gmock/gmock.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/memory_files.h>
#include <qeldiag/startup/startup.h>

#include <random>

#include "diagnostics/test_log.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

using testing::ElementsAre;

std::string NextLine(HQELFILE handle, QELERR expected = QEL_OK) {
  // The old text has to be replaced even when the read fails. Callers then expect an empty line.
  buff_of<char> line("stale");
  EXPECT_EQ(kQelReadLine(handle, line), expected);
  return {line.str(), line.size()};
}

class DiskAndMemory : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(, DiskAndMemory, testing::Values("file", "*file"));

TEST_P(DiskAndMemory, AnyMixOfOperationsAgreesWithAString) {
  const HQELFILE file = OpenHandle(GetParam(), kCreateAndRead);
  const std::string noise = RandomBytes(40000);
  std::string model;
  size_t position = 0;
  // A fixed seed, so each run takes the same steps and a failure can be repeated.
  std::mt19937 random(1);
  for (int step = 0; step < 3000; ++step) {
    // Every third step may be as large as 19999 bytes and the others stay below 3000, which mixes
    // small and large transfers.
    const size_t size = random() % (step % 3 == 0 ? 20000 : 3000);
    switch (random() % 8) {
      case 0:
        position = random() % (model.size() + 1);
        // The subtraction wraps around as unsigned and arrives as a negative offset: position 3 of
        // 10 bytes gives -7 from the end.
        ASSERT_EQ(kQelSeek(file, position - model.size(), QEL_SEEK_END), QEL_OK);
        break;
      case 1:
        // Goes back by half, rounded down: from 7 by 3 to 4. The result never falls below 0.
        ASSERT_EQ(kQelSeek(file, -static_cast<int64_t>(position / 2), QEL_SEEK_CUR), QEL_OK);
        position -= position / 2;
        break;
      case 2:
        model.resize(position + size);
        // A size of -1 cuts the file at the current position, which is just what the model does
        // when size is 0. Growth has to fill with zero bytes, as resize does.
        ASSERT_EQ(kQelSetFileSize(file, size == 0 ? -1 : model.size()), QEL_OK);
        ASSERT_EQ(SizeOf(file), model.size());
        break;
      case 3:
      case 4:
        // Overwrites what is there and extends the string past its end, like a write. The position
        // never exceeds the model's size, otherwise replace would throw. The noise is long enough,
        // as step plus size stays below 23000.
        model.replace(position, size, noise, step, size);
        Put(file, noise.substr(step, size));
        position += size;
        break;
      default:
        ASSERT_TRUE(Get(file, size) == model.substr(position, size)) << step;
        // A read that runs past the end returns less and stops at the end.
        position = std::min(position + size, model.size());
    }
    ASSERT_EQ(PositionOf(file), position);
  }
  EXPECT_EQ(kQelClose(file), QEL_OK);
  EXPECT_TRUE(Fetch(GetParam()) == model);
}

TEST_P(DiskAndMemory, LinesKeepTheirFeedAndLoseTheReturnsBeforeIt) {
  // The long line's returns lie on both sides of the end of a piece.
  const std::string long_line(244, 'x');
  // Only returns directly before a feed are dropped: the one inside a\rb stays, and so does the
  // last one, which no feed follows.
  Store(GetParam(), "ab\r\r\n\r\na\rb\n" + long_line + "\r\r\n" + std::string(600, 'y') + "\ncd\r");
  const HQELFILE file = OpenHandle(GetParam());
  std::vector<std::string> lines(6);
  for (std::string& line : lines) line = NextLine(file);
  EXPECT_THAT(lines, ElementsAre("ab\n", "\n", "a\rb\n", long_line + "\n",
                                 std::string(600, 'y') + "\n", "cd\r"));
  EXPECT_EQ(NextLine(file, FILE_NOMORE_WARN), "");
  EXPECT_TRUE(QelEOF(file));
}

TEST_P(DiskAndMemory, ASeekOrACloseDropsTextReadAheadAndAskingForTheSizeDoesNot) {
  Store(GetParam(), "one\ntwo\nthree\n");
  const HQELFILE file = OpenHandle(GetParam());
  EXPECT_EQ(NextLine(file), "one\n");
  // Four, four and six bytes. The size must count the file and not depend on how far the line
  // reader has read ahead.
  EXPECT_EQ(SizeOf(file), 14u);
  EXPECT_EQ(NextLine(file), "two\n");
  kQelSeek(file, 1, QEL_SEEK_SET);
  EXPECT_EQ(NextLine(file), "ne\n");
  kQelClose(file);
  // The new handle may get the slot just freed, and must not inherit text that its former user had
  // read ahead.
  EXPECT_EQ(NextLine(OpenHandle(GetParam())), "one\n");
}

TEST_P(DiskAndMemory, AHandleOpenedAtAnOffsetCountsFromThere) {
  Store(GetParam(), "0123456789");
  const HQELFILE whole = OpenHandle(GetParam());
  Get(whole, 3);
  HQELFILE tail = 0;
  // The window starts at the current position 3, so 7 of the 10 bytes remain. Its own offset 2 is
  // byte 5 of the file, where the next window starts.
  ASSERT_EQ(kQelOpenAtOffset(whole, QELF_READ, &tail), QEL_OK);
  EXPECT_EQ(PositionOf(tail), 0u);
  EXPECT_EQ(SizeOf(tail), 7u);
  kQelSeek(tail, 2, QEL_SEEK_SET);
  HQELFILE rest = 0;
  ASSERT_EQ(kQelOpenAtOffset(tail, QELF_READ, &rest), QEL_OK);
  EXPECT_EQ(Get(whole), "3456789");
  // The inner window must go on working after both handles it was opened from are closed.
  kQelClose(whole);
  kQelClose(tail);
  EXPECT_FALSE(QelEOF(rest));
  EXPECT_EQ(Get(rest), "56789");
  kQelClose(rest);
  EXPECT_EQ(Fetch(GetParam()), "0123456789");
  // A memory file goes on taking up one slot after its handles are closed, while a disk file takes
  // none.
  EXPECT_EQ(CountFreeHandles(), kHandleCount - (GetParam()[0] == '*' ? 1 : 0));
}

TEST_P(DiskAndMemory, WhatTheModeForbidsFails) {
  const HQELFILE writer = OpenHandle(GetParam(), kCreate);
  char byte = 'x';
  uint32_t count = 9;
  EXPECT_EQ(kQelRead(writer, &byte, 1, &count), FILE_READ_ERR);
  // 3 is not one of the known origins. The write that follows shows that refused calls leave the
  // handle usable.
  EXPECT_EQ(kQelSeek(writer, 0, 3), FILE_SEEK_ERR);
  EXPECT_EQ(kQelWriteString(writer, "kept"), QEL_OK);
  kQelClose(writer);
  const HQELFILE reader = OpenHandle(GetParam());
  EXPECT_EQ(kQelWrite(reader, &byte, 1, &count), FILE_WRITE_ERR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(kQelSetFileSize(reader, 0), FILE_WRITE_ERR);
  EXPECT_EQ(Get(reader), "kept");
}

TEST(DiskHandles, ModesCreateEmptyAndAppend) {
  for (const uint32_t mode : {0u, 1u, 3u, 9u, 10u, 130u}) {
    EXPECT_EQ(Refusal("file", mode), FILE_SYNTAX_ERR);
  }
  kQelResetErrors();
  EXPECT_EQ(Refusal("file", QELF_WRITE), FILE_NOTFOUND_ERR);
  EXPECT_EQ(TakeRecordedTexts(), "file (rb+, No such file or directory)");
  EXPECT_EQ(Refusal(".", QELF_READ), FILE_ACCESS_ERR);
  EXPECT_EQ(Refusal("gzip::file", kCreate), FILE_NOTFOUND_ERR);
  EXPECT_EQ(Refusal(nullptr, QELF_READ), API_PARAMETER_ERR);

  const HQELFILE log = OpenHandle("file", QELF_APPEND);
  Put(log, "one");
  kQelSeek(log, 0, QEL_SEEK_SET);
  // Reading follows the seek, but the next write still goes to the end, which leaves the position
  // at 6.
  EXPECT_EQ(Get(log, 2), "on");
  Put(log, "two");
  EXPECT_EQ(PositionOf(log), 6u);
  EXPECT_EQ(kQelCommit(log), QEL_OK);
  EXPECT_EQ(ReadFile("file"), "onetwo");

  // Without the create flag the content stays: two bytes are replaced and the remaining four can
  // be read on.
  const HQELFILE update = OpenHandle("file", QELF_WRITE);
  Put(update, "ON");
  EXPECT_EQ(Get(update), "etwo");
  OpenHandle("file", kCreate);
  EXPECT_EQ(ReadFile("file"), "");
}

TEST(DiskHandles, OffsetsHave64BitsAndAWindowShieldsWhatPrecedesIt) {
  // 5 GiB, more than 32 bits can hold. The gap is never written, so the file needs little room on
  // disk.
  constexpr int64_t kFar = int64_t{5} << 30;
  const HQELFILE file = OpenHandle("sparse", kCreateAndRead);
  EXPECT_EQ(kQelSeek(file, -1, QEL_SEEK_SET), FILE_SEEK_ERR);
  kQelSeek(file, kFar, QEL_SEEK_SET);
  Put(file, "far");
  // Added to the current position this would overflow a signed 64-bit offset.
  EXPECT_EQ(kQelSeek(file, INT64_MAX, QEL_SEEK_CUR), FILE_SEEK_ERR);
  HQELFILE tail = 0;
  EXPECT_EQ(kQelOpenAtOffset(file, QELF_APPEND, &tail), FILE_SYNTAX_ERR);
  ASSERT_EQ(kQelOpenAtOffset(file, kUpdate, &tail), QEL_OK);
  EXPECT_EQ(kQelSetFileSize(tail, -2), FILE_WRITE_ERR);
  // Counts from the start of the window at kFar + 3, so the whole file becomes kFar + 7 bytes
  // long.
  EXPECT_EQ(kQelSetFileSize(tail, 4), QEL_OK);
  StatU8Info info = {};
  EXPECT_EQ(statU8("sparse", &info), 0);
  EXPECT_EQ(info.size, kFar + 7);
}

TEST(DiskHandles, AllThreeEncodingsNameOneFile) {
  // The letter é as two bytes of UTF-8, and below as one UTF-16 unit and as one byte of the ANSI
  // code page.
  WriteFile("caf\xC3\xA9", "x");
  HQELFILE handle = 0;
  EXPECT_EQ(kQelOpenW(u"caf\u00E9", QELF_READ, &handle), QEL_OK);
  EXPECT_EQ(kQelOpenA("caf\xE9", QELF_READ, &handle), QEL_OK);
  EXPECT_EQ(kQelOpenW(nullptr, QELF_READ, &handle), API_PARAMETER_ERR);
}

TEST(DiskHandles, AFullDiskShowsInCommitAndCloseWhichStillReleasesTheHandle) {
  // Writes to this device fail for lack of space. The text waits in the buffer first, so the error
  // shows only at the commit, and again at the close because the bytes are still waiting.
  const HQELFILE full = OpenHandle("/dev/full", kCreate);
  Put(full, "buffered");
  EXPECT_EQ(kQelCommit(full), FILE_DISKFULL_ERR);
  EXPECT_EQ(kQelClose(full), FILE_DISKFULL_ERR);
  EXPECT_EQ(kQelClose(full), API_PARAMETER_ERR);
}

// Reads that the buffer serves and reads that refill it alike.
TEST(DiskHandles, EveryReadIsTracedWhileTracingIsConfigured) {
  WriteFile("traced.ini",
            "autocreatemodules = on linelength = 0 messageformat = modulename "
            "\":\" message crnl\n");
  QelDiagPathChanged();
  ASSERT_EQ(QelDiagInit(std::filesystem::absolute("traced.ini").c_str()), 1);
  WriteFile("data", RandomBytes(40000));
  const HQELFILE file = OpenHandle("data");
  // Lines logged before the reads start, which are cut off again before counting.
  const size_t header = LinesOf("logfile.log").size();
  size_t calls = 0;
  // Each size is read until at least 5000 bytes are through: 79, 5000, 2, 1 and 79 calls. Together
  // they take 32112 of the 40000 bytes, so every read can be full.
  for (const uint32_t size : {64, 1, 4000, 9000, 64}) {
    char piece[9000];
    uint32_t count = 0;
    for (size_t read = 0; read < 5000; read += count, ++calls) {
      ASSERT_EQ(kQelRead(file, piece, size, &count), QEL_OK);
      ASSERT_EQ(count, size);
    }
  }
  kQelClose(file);
  Lines lines = LinesOf("logfile.log");
  lines.erase(lines.begin(), lines.begin() + header);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "FileManager:[0] kQelRead Return 0x0"), calls);
  EXPECT_EQ(lines.back(), "FileManager:[0] kQelClose Return 0x0");
}

TEST(HandleTable, GivesTheLowestOf511AndLosesNothingWhenFull) {
  WriteFile("file", "precious");
  const std::vector<HQELFILE> handles = FillHandleTable();
  ASSERT_EQ(handles.size(), kHandleCount);
  EXPECT_EQ(handles.front(), 1u);
  // Refused before the file is touched: creating would have emptied it, and its content is read at
  // the end of the test.
  EXPECT_EQ(Refusal("file", kCreate), FILE_OPEN_ERR);
  EXPECT_EQ(Refusal("file", QELF_READ), FILE_OPEN_ERR);
  EXPECT_EQ(Refusal("*new", kCreate), FILE_OPEN_ERR);
  EXPECT_EQ(TakeRecordedTexts(),
            "file (wb, Too many open files); file (rb, Too many open files); "
            "*new (5, Too many open files)");
  kQelClose(9);
  kQelClose(7);
  // Of the free slots 7 and 9 the lower one is given out.
  EXPECT_EQ(OpenHandle("file"), 7u);
  EXPECT_EQ(Get(7), "precious");
}

TEST(HandleTable, OnlyHandleZeroIsRecordedAsMisuse) {
  uint64_t number = 0;
  // A slot that is not open, one past the last, the largest number, and 0. Zero comes last because
  // its error stays recorded, while the others are checked to have left no record.
  for (const HQELFILE handle : {HQELFILE{3}, HQELFILE{512}, ~HQELFILE{0}, HQELFILE{0}}) {
    EXPECT_EQ(kQelRead(handle, &number, 1, nullptr), API_PARAMETER_ERR);
    EXPECT_EQ(kQelTell(handle, &number), API_PARAMETER_ERR);
    EXPECT_EQ(kQelCommit(handle), API_PARAMETER_ERR);
    EXPECT_EQ(NextLine(handle, API_PARAMETER_ERR), "");
    EXPECT_TRUE(QelEOF(handle));
    EXPECT_EQ(kQelClose(handle), handle == 0 ? QEL_OK : API_PARAMETER_ERR);
    EXPECT_EQ(GetRmTLSData()->error.first, handle == 0 ? API_PARAMETER_ERR : QEL_OK);
  }
}

}  // namespace
}  // namespace qel::test
