#include <gmock/gmock.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/memory_files.h>
#include <qeldiag/runtime/allocation.h>

#include "files/handles.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

std::string_view BytesOf(auto name_or_handle) {
  unsigned char* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(kQelGetMemFilePtr(name_or_handle, &data, &size), QEL_OK);
  return {reinterpret_cast<char*>(data), size};
}

TEST(MemoryFiles, ACallersBlockIsReadInPlaceAndNeverFreed) {
  const char block[] = "0123456789";
  const buff_of<char> name = MemFileName(block, 10);
  EXPECT_EQ(Refusal(name, kUpdate), FILE_OPEN_ERR);
  EXPECT_EQ(TakeRecordedTexts(), name.str() + std::string(" (6, Invalid access)"));

  const HQELFILE file = OpenHandle(name.str());
  EXPECT_EQ(BytesOf(file).data(), block);
  for (const auto& [offset, reached] : {std::pair{INT64_MIN, 0u}, {INT64_MAX, 10u}, {-4, 6u}}) {
    EXPECT_EQ(kQelSeek(file, offset, QEL_SEEK_CUR), QEL_OK);
    EXPECT_EQ(PositionOf(file), reached);
  }
  EXPECT_EQ(Get(file), "6789");
  kQelClose(file);
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
  OpenHandle(name.str());
  EXPECT_EQ(kQelRemoveU8(name), QEL_OK);
}

TEST(MemoryFiles, OnlyAnExactAddressAndLengthNameABlock) {
  uint64_t address = 0;
  uint32_t length = 0;
  EXPECT_TRUE(is_mem_file_name_for_read(&address, &length, "*18446744073709551615,4294967295"));
  EXPECT_EQ(address, UINT64_MAX);
  EXPECT_EQ(length, UINT32_MAX);
  for (const char* name : {"*8", "*8,", "*8,0", "*8,1x", "*8,-1", "*0x8,1", "*-8,1",
                           "*8,4294967297", "*18446744073709551624,1"}) {
    EXPECT_FALSE(is_mem_file_name_for_read(&address, &length, name)) << name;
    EXPECT_EQ(Refusal(name, QELF_READ), API_PARAMETER_ERR);
  }
  kQelResetErrors();
  EXPECT_EQ(Refusal("*,1", QELF_READ), API_PARAMETER_ERR);
  EXPECT_EQ(TakeRecordedTexts(), "*,1 (2, No such file)");
}

TEST(MemoryFiles, ANamedBufferLivesUntilItIsRemovedOrHandedOver) {
  Store("*a", "first");
  EXPECT_EQ(kQelAccessU8("*a", 0), QEL_OK);
  EXPECT_EQ(kQelAccessU8("*A", 0), FILE_NOTFOUND_ERR);
  const HQELFILE update = OpenHandle("*a", kUpdate);
  Put(update, "F");
  EXPECT_EQ(Refusal("*a", kUpdate), FILE_OPEN_ERR);
  kQelClose(update);
  EXPECT_EQ(BytesOf("*a"), "First");
  Store("*a", "new");

  const HQELFILE reader = OpenHandle("*a");
  unsigned char* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(kQelRemoveU8("*a", &data, &size), QEL_OK);
  EXPECT_EQ(std::string(data, data + size), "new");
  D_RmFree(data);
  EXPECT_EQ(kQelRead(reader, &size, 1, nullptr), API_PARAMETER_ERR);
  EXPECT_EQ(kQelRemoveU8("*a", &data, &size), QEL_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(kQelGetMemFilePtr("*a", &data, &size), FILE_ACCESS_ERR);

  Store("*b", "once");
  kQelClose(OpenHandle("*b", kUpdate | QELF_TEMPORARY));
  EXPECT_EQ(CountFreeHandles(), kHandleCount);
}

TEST(MemoryFiles, ViewsSurviveWhateverTheWriterDoes) {
  // The view gets a lower handle than the writer, and must not answer for the name.
  const HQELFILE placeholder = OpenHandle("placeholder", kCreate);
  const HQELFILE writer = OpenHandle("*shared", kCreateAndRead);
  kQelClose(placeholder);
  Put(writer, "start");
  const HQELFILE view = OpenHandle("*shared");
  Put(writer, std::string(100000, 'x'));
  const std::string_view lent = BytesOf(view);
  Put(writer, BytesOf(writer));
  EXPECT_EQ(BytesOf("*shared").size(), 200010u);
  EXPECT_EQ(BytesOf("*shared").substr(100004, 7), "xstartx");

  HQELFILE tail = 0;
  EXPECT_EQ(kQelOpenAtOffset(writer, QELF_READ, &tail), FILE_NOT_IMPLEMENTED_ERR);
  Get(view, 2);
  ASSERT_EQ(kQelOpenAtOffset(view, QELF_READ, &tail), QEL_OK);
  EXPECT_EQ(kQelSetFileSize(writer, 0), QEL_OK);
  EXPECT_EQ(PositionOf(writer), 0u);
  EXPECT_EQ(lent, "start");
  EXPECT_EQ(Get(tail), "art");
}

TEST(MemoryFiles, NoneReaches4GiB) {
  const HQELFILE file = OpenHandle("*big", kCreate);
  Put(file, "x");
  uint32_t written = 9;
  EXPECT_EQ(kQelWrite(file, "never read", UINT32_MAX, &written), API_GPFAULT_ERR);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(kQelSetFileSize(file, int64_t{1} << 32), FILE_WRITE_ERR);
  EXPECT_EQ(SizeOf(file), 1u);
}

TEST(MemoryFiles, ALoadedFileGoesWithItsHandleUnlessMadePermanent) {
  WriteFile("text", "packed");
  ASSERT_EQ(RunProgram({"gzip", "text"}).status, 0);
  EXPECT_EQ(Fetch("gzip::text.gz"), "packed");
  EXPECT_EQ(CountFreeHandles(), kHandleCount);

  const HQELFILE loaded = OpenHandle("gzip::text.gz");
  EXPECT_EQ(kQelIsMemFile(loaded), QEL_OK);
  EXPECT_EQ(kQelMakePermanent(loaded, 1), QEL_OK);
  kQelClose(loaded);
  std::filesystem::remove("text.gz");
  EXPECT_EQ(Fetch("gzip::text.gz"), "packed");
  EXPECT_EQ(kQelRemoveU8("gzip::text.gz"), QEL_OK);
  EXPECT_EQ(Refusal("gzip::text.gz", QELF_READ), FILE_OPEN_ERR);
  EXPECT_EQ(kQelMakePermanent(OpenHandle("disk", kCreate), 1), FILE_ERR);
}

}  // namespace
}  // namespace qel::test
