/*
 * Packs and unpacks whole streams in memory and compares the results with gzip and Python's zlib
 * in both directions. Pack and Unpack wrap the two library calls, and the same data is also read
 * through "gzip::" names of the handle API. The other tests cover appending to a buffer that
 * already has content, and input that is cut, damaged or needs a dictionary.
 */
#include <qeldiag/files/compression.h>

#include "files/archive_support.h"

namespace qel::test {
namespace {

std::string Pack(const std::string& input, int gzip, int level = -1) {
  buff_of<char> output;
  EXPECT_EQ(kQelStreamZip(input.data(), input.size(), output, gzip, level), QEL_OK);
  return BytesOf(output);
}

std::pair<QELERR, std::string> Unpack(const std::string& input) {
  buff_of<char> output;
  const QELERR result = kQelStreamUnZip(input.data(), input.size(), output);
  // The terminator behind the contents must be there after a failure too.
  EXPECT_EQ(output.str()[output.size()], '\0');
  return {result, BytesOf(output)};
}

TEST(Compression, AgreesWithGzipAndPythonBothWays) {
  for (const std::string& data :
       {std::string(), Prose(16384), RandomBytes(100'000), Prose(300'000)}) {
    SCOPED_TRACE(data.size());
    WriteFile("data", data);
    // A `gzip` of 1 gives the gzip format and 0 the zlib format; unpacking is not told which one
    // it gets.
    WriteFile("ours.gz", Pack(data, 1, 9));
    WriteFile("ours.z", Pack(data, 0, 0));
    Shell("gzip -dc ours.gz | cmp - data && gzip -c data >theirs.gz");
    Python(R"(
import zlib
data = open('data', 'rb').read()
assert zlib.decompress(open('ours.z', 'rb').read()) == data
with open('theirs.z', 'wb') as file: file.write(zlib.compress(data)))");
    for (const std::string file : {"theirs.gz", "theirs.z"}) {
      EXPECT_TRUE(Unpack(ReadFile(file)) == std::pair(QEL_OK, data));
      EXPECT_TRUE(ReadByName("gzip::" + file) == data);
    }
  }
}

TEST(Compression, AppendsAndTakesOnlyTheFirstStream) {
  const std::string two = Pack("first", 1) + Pack("second", 1);
  buff_of<char> output("kept ");
  EXPECT_EQ(kQelStreamUnZip(two.data(), two.size(), output), QEL_OK);
  // Level 10 is refused before anything is appended, so the buffer keeps "kept first".
  EXPECT_EQ(kQelStreamZip("x", 1, output, 0, 10), API_PARAMETER_ERR);
  EXPECT_EQ(BytesOf(output), "kept first");
  EXPECT_EQ(kQelStreamZip(nullptr, 0, output, 0, -1), QEL_OK);
  EXPECT_EQ(BytesOf(output), "kept first" + Pack("", 0));
}

TEST(Compression, EveryCutAndEveryDamageFails) {
  const std::string data = Prose(300);
  for (const int gzip : {0, 1}) {
    const std::string packed = Pack(data, gzip);
    for (size_t size = 0; size < packed.size(); ++size) {
      const auto [result, start] = Unpack(packed.substr(0, size));
      EXPECT_EQ(result, IMF_COMP_ERR) << size;
      // What was unpacked before the cut stays in the buffer and must be a true beginning of the
      // data.
      EXPECT_TRUE(data.starts_with(start));
    }
    std::string damaged = packed;
    damaged[damaged.size() / 2] ^= 1;
    EXPECT_EQ(Unpack(damaged).first, IMF_COMP_ERR);
    for (const std::string& bad : {damaged, packed.substr(0, packed.size() - 1)}) {
      WriteFile("bad.gz", bad);
      EXPECT_EQ(ReadByName("gzip::bad.gz"), std::nullopt);
    }
  }
  // 78 BB is a valid zlib header, as 0x78BB is a multiple of 31, but its bit 0x20 asks for a
  // preset dictionary.
  const std::string needs_a_dictionary = "\x78\xBB\1\2\3\4\5\6";
  EXPECT_EQ(Unpack(needs_a_dictionary).first, IMF_COMP_ERR);
  EXPECT_EQ(ReadByName("gzip::missing.gz"), std::nullopt);
}

}  // namespace
}  // namespace qel::test
