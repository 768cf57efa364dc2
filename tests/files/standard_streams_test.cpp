#include <qeldiag/files/standard_streams.h>

#include <iterator>

#include "files/handles.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

std::string RestOf(std::istream& stream) { return {std::istreambuf_iterator<char>(stream), {}}; }

class StandardStreams : public testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(, StandardStreams, testing::Values("file", "*file"));

TEST_P(StandardStreams, EveryByteComesBackAndCanBePutBack) {
  const std::string bytes = RandomBytes(10000);
  {
    std::ofstream_r out(GetParam(), std::ios::out | std::ios::binary);
    for (const char c : bytes.substr(0, 5000)) out.put(c);
    EXPECT_TRUE(out << bytes.substr(5000));
  }
  std::ifstream_r in(GetParam());
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(in.tellg(), i);
    in.get();
    in.rdbuf()->sgetc();
    ASSERT_EQ(static_cast<char>(in.unget().get()), bytes[i]) << i;
  }
  EXPECT_EQ(in.get(), EOF);
}

TEST_P(StandardStreams, InputSeeksInsideAndBeyondItsBuffer) {
  const std::string bytes = RandomBytes(10000);
  Store(GetParam(), bytes);
  std::ifstream_r in(GetParam());
  EXPECT_EQ(in.seekg(0, std::ios::end).tellg(), 10000);
  for (const int target : {9000, 10, 20, 5, 4106, 9999, 0}) {
    EXPECT_EQ(static_cast<char>(in.seekg(target).get()), bytes[target]);
    EXPECT_EQ(in.tellg(), target + 1);
  }
  EXPECT_TRUE(RestOf(in.seekg(6000, std::ios::cur)) == bytes.substr(6001));
  EXPECT_FALSE(in.seekg(-10001, std::ios::end));
}

TEST_P(StandardStreams, OutputIsWrittenBeforeASeek) {
  std::ofstream_r out(GetParam());
  EXPECT_EQ((out << "size=? body").tellp(), 11);
  out.seekp(5) << 4;
  EXPECT_EQ((out.seekp(0, std::ios::end) << '.').tellp(), 12);
  out.close();
  EXPECT_TRUE(out);
  EXPECT_EQ(Fetch(GetParam()), "size=4 body.");
}

TEST(StandardStreamStates, MisuseAndAFullDiskSetFailbit) {
  WriteFile("file", "text");
  EXPECT_FALSE(std::ifstream_r("missing"));
  EXPECT_FALSE(std::ofstream_r("file", std::ios::out | std::ios::app).is_open());
  std::ifstream_r in("file", std::ios::out);
  EXPECT_FALSE(in || in.is_open());
  in.open("file");
  EXPECT_EQ(in.get(), 't');
  in.open("file");
  EXPECT_TRUE(in.fail() && in.is_open());

  std::ofstream_r out;
  EXPECT_FALSE(out << "nowhere");
  out.open("/dev/full");
  EXPECT_TRUE(out << "lost");
  out.close();
  EXPECT_FALSE(out || out.is_open());
}

TEST(StandardStreamStates, AMemoryFileIsReadInPlaceWhileItsWriterGrowsIt) {
  const HQELFILE writer = OpenHandle("*growing", kCreate);
  Put(writer, "start");
  std::ifstream_r in("*growing");
  EXPECT_EQ(in.rdbuf()->in_avail(), 5);
  Put(writer, std::string(1 << 20, 'x'));
  EXPECT_EQ(RestOf(in), "start");
  EXPECT_FALSE(in.seekg(6));
}

}  // namespace
}  // namespace qel::test
