#include <gmock/gmock.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/stream_callbacks.h>

#include <qeldiag/files/standard_streams.h>

#include <algorithm>
#include <map>

#include "files/handles.h"
#include "support/recording_log.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

// One file, which answers to every name that begins with "db".
struct Provider {
  std::string content = "0123456789";
  std::map<uint64_t, uint64_t> positions;  // Of the open streams.
  uint64_t next_stream = 0;
  std::string offered;
  int result = 0;
  int open_result = 0;                  // Of the next open only, which opens a stream all the same.
  uint64_t takes_at_most = UINT64_MAX;  // A write that is cut short fails.
} provider;

const QelStreamCallbacks kCallbacks = {
    .ropen_stream =
        [](const char* name, uint32_t, uint64_t* stream) {
          provider.offered = name;
          if (provider.offered == "throws") throw 1;
          if (!provider.offered.starts_with("db")) return 0;
          *stream = provider.next_stream++;
          if (provider.result == 0) provider.positions[*stream] = 0;
          const int result = std::exchange(provider.open_result, 0);
          return result != 0 ? result : provider.result;
        },
    .rread_file =
        [](uint64_t stream, void* buffer, uint64_t size, uint64_t* count) {
          uint64_t& position = provider.positions.at(stream);
          position += * count = provider.content.copy(static_cast<char*>(buffer), size, position);
          return provider.result;
        },
    .rwrite_stream =
        [](uint64_t stream, const void* data, uint64_t size, uint64_t* count) {
          uint64_t& position = provider.positions.at(stream);
          const uint64_t taken = std::min(size, provider.takes_at_most);
          provider.content.replace(position, taken, static_cast<const char*>(data), taken);
          position += * count = taken;
          return taken < size ? EIO : provider.result;
        },
    .rtell_stream =
        [](uint64_t stream, uint64_t* position) {
          *position = provider.positions.at(stream);
          return provider.result;
        },
    .rseek_stream =
        [](uint64_t stream, int64_t offset, uint32_t origin, uint64_t* reached) {
          const uint64_t origins[] = {0, provider.positions.at(stream), provider.content.size()};
          *reached = provider.positions[stream] = origins[origin] + offset;
          return provider.result;
        },
    .rclose_stream =
        [](uint64_t stream) {
          if (provider.result == 0) provider.positions.erase(stream);
          return provider.result;
        },
    .raccess_stream = [](const char* name, int) { return name[0] == 'd' ? 1 : -(name[0] == 'h'); },
    .rcommit_stream = [](uint64_t) { return provider.result; },
    .rsetsize_stream =
        [](uint64_t, uint64_t size) {
          provider.content.resize(size);
          return provider.result;
        },
    .ris_stream_file = [](const char* name) -> int { return name[0] == 'd'; },
};

class StreamCallbacks : public testing::Test {
  void SetUp() override { RmSetStreamCB(&kCallbacks); }
};

TEST_F(StreamCallbacks, AStreamIsUsedLikeAFile) {
  const HQELFILE whole = OpenHandle("db://host\\a", kUpdate);
  EXPECT_EQ(provider.offered, "db://host/a");
  EXPECT_EQ(Get(whole, 4), "0123");
  HQELFILE tail = 0;
  ASSERT_EQ(kQelOpenAtOffset(whole, kUpdate, &tail), QEL_OK);
  kQelSeek(tail, 1, QEL_SEEK_SET);
  EXPECT_EQ(SizeOf(tail), 6u);
  Put(tail, "ab");
  EXPECT_EQ(PositionOf(tail), 3u);
  EXPECT_EQ(kQelSetFileSize(tail, -1), QEL_OK);
  EXPECT_EQ(provider.content, "01234ab");
  EXPECT_EQ(kQelSetFileSize(tail, 2), QEL_OK);
  EXPECT_EQ(Get(whole), "4a");
  kQelClose(whole);
  kQelClose(tail);
  EXPECT_TRUE(provider.positions.empty());
}

TEST_F(StreamCallbacks, DeclinedNamesGoToTheDisk) {
  for (const char* name : {"throws", "a/b", "hidden"}) WriteFile(name, "disk");
  EXPECT_EQ(Fetch("throws"), "disk");
  EXPECT_EQ(Fetch("C:a\\b"), "disk");
  Store("*memory", "");
  EXPECT_EQ(provider.offered, "C:a\\b");

  EXPECT_EQ(kQelAccessU8("db", 0), QEL_OK);
  EXPECT_EQ(kQelAccessU8("throws", 0), QEL_OK);
  EXPECT_EQ(kQelAccessU8("hidden", 0), FILE_NOTFOUND_ERR);
  EXPECT_EQ(kQelIsStreamFile(u"db"), QEL_OK);
  EXPECT_EQ(kQelIsStreamFile(u"other"), FILE_ACCESS_ERR);
  RmSetStreamCB(nullptr);
  EXPECT_EQ(kQelIsStreamFile(u"db"), FILE_ACCESS_ERR);
  EXPECT_EQ(Refusal("db", QELF_READ), FILE_NOTFOUND_ERR);
}

TEST_F(StreamCallbacks, FailuresHaveTheirCodesAndAFailedCloseKeepsTheHandle) {
  const HQELFILE stream = OpenHandle("db", kUpdate);
  provider.result = EACCES;
  EXPECT_EQ(Refusal("db", QELF_READ), FILE_ACCESS_ERR);
  EXPECT_EQ(GetRmTLSData()->error.first_ext, EACCES);
  EXPECT_EQ(TakeRecordedTexts(), "db (2)");
  uint64_t number = 0;
  EXPECT_EQ(kQelRead(stream, &number, 1, nullptr), FILE_READ_ERR);
  EXPECT_EQ(kQelWriteString(stream, "x"), FILE_WRITE_ERR);
  EXPECT_EQ(kQelSeek(stream, 0, QEL_SEEK_SET), FILE_SEEK_ERR);
  EXPECT_EQ(kQelGetFileSize(stream, &number), FILE_SEEK_ERR);
  EXPECT_EQ(kQelSetFileSize(stream, 1), FILE_WRITE_ERR);
  EXPECT_EQ(kQelCommit(stream), FILE_NOTFOUND_ERR);
  EXPECT_EQ(kQelOpenAtOffset(stream, QELF_READ, &number), FILE_OPEN_ERR);
  EXPECT_EQ(kQelClose(stream), FILE_ACCESS_ERR);
  provider.result = 0;
  kQelSeek(stream, 99, QEL_SEEK_SET);
  EXPECT_EQ(kQelRead(stream, &number, 1, nullptr), API_GPFAULT_ERR);  // The provider throws.
  EXPECT_EQ(kQelClose(stream), QEL_OK);
}

TEST_F(StreamCallbacks, AStreamThatGetsNoHandleIsClosed) {
  const HQELFILE stream = OpenHandle("db");
  FillHandleTable();
  HQELFILE second = 0;
  EXPECT_EQ(Refusal("db", QELF_READ), FILE_OPEN_ERR);
  EXPECT_EQ(kQelOpenAtOffset(stream, QELF_READ, &second), FILE_OPEN_ERR);
  EXPECT_EQ(TakeRecordedTexts(), "db (2, Too many opened); db (2; Too many opened)");
  EXPECT_EQ(provider.positions.size(), 1u);
}

TEST_F(StreamCallbacks, ASecondHandleWhoseOpenFailsClosesItsStream) {
  const HQELFILE stream = OpenHandle("db");
  provider.open_result = EMFILE;
  HQELFILE second = 0;
  EXPECT_EQ(kQelOpenAtOffset(stream, QELF_READ, &second), FILE_OPEN_ERR);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(provider.positions.size(), 1u);
  EXPECT_EQ(kQelClose(stream), QEL_OK);
  EXPECT_TRUE(provider.positions.empty());
}

// A write that fails after the provider took a part tells that part, and nothing goes twice.
TEST_F(StreamCallbacks, AFailedWriteKeepsTheProvidersCount) {
  provider.content.clear();
  provider.takes_at_most = 2048;
  const HQELFILE stream = OpenHandle("db", kCreate);
  const std::string bytes = RandomBytes(4097);
  uint32_t written = 0;
  EXPECT_EQ(kQelWrite(stream, bytes.data(), 3000, &written), FILE_WRITE_ERR);
  EXPECT_EQ(written, 2048u);
  EXPECT_EQ(kQelClose(stream), QEL_OK);

  provider.content.clear();
  {
    std::ofstream_r out("db", std::ios::out);
    out << bytes;
  }
  EXPECT_EQ(provider.content.size(), 4096u);
  EXPECT_TRUE(provider.content == bytes.substr(0, 4096));
}

TEST_F(StreamCallbacks, CallsAreTraced) {
  RecordingLog log(kFileManagerModule);
  Fetch("db");
  EXPECT_THAT(log.TakeTexts(),
              testing::ElementsAre("ropen_stream: ", "hLog: 1", "rread_file(1048576): ", "0, 10",
                                   "rclose_stream: ", "0"));
}

}  // namespace
}  // namespace qel::test
