/*
 * Reads archives made by zip, 7z and Python, walks and names their members, and damages archives
 * to see which error comes back. Load covers the path through the search functions, from finding a
 * member to loading and closing; ReadByName and kQelOpenU8 cover the path through names that carry
 * archive and member in one string. Many tests hand over an archive's bytes through BlockName, so
 * that changed bytes need no file of their own.
 */
#include <gmock/gmock.h>
#include <malloc.h>
#include <qeldiag/files/stream_callbacks.h>

#include <algorithm>
#include <vector>

#include "files/archive_support.h"

namespace qel::test {
namespace {

// Takes the first `width` bytes of the value as they lie in memory, so it relies on a
// little-endian machine: Little(5001, 4) gives 89 13 00 00 in hex.
std::string Little(uint64_t value, size_t width) {
  return {reinterpret_cast<const char*>(&value), width};
}

// The result of finding and loading a member, and what was loaded.
std::pair<QELERR, std::string> Load(const std::string& archive, const char* member,
                                    const char* password = nullptr) {
  void* search = nullptr;
  const char* name = nullptr;
  buff_of<char> contents;
  QELERR result = kQelZipFindThis(archive.c_str(), member, &search, &name);
  if (result == QEL_OK) result = kQelZipLoadActFile(search, contents, password);
  // Needed after a failure too: a search that did not find its member is still open.
  kQelZipFindClose(search);
  EXPECT_EQ(contents.str()[contents.size()], '\0');
  return {result, BytesOf(contents)};
}

// `target` is a Python expression, either a quoted name or a stream. Lowering the limit to 10
// bytes makes zipfile use zip64 records for small files. Written to a pipe, it cannot go back to
// fill in sizes, so they follow the data.
std::string PythonCommand(const std::string& target, const std::string& method, bool zip64) {
  return std::string(kPython) + " -X utf8 -c \"import pathlib, sys, zipfile\n" +
         (zip64 ? "zipfile.ZIP64_LIMIT = 10\n" : "") + "with zipfile.ZipFile(" + target +
         ", 'w', zipfile." + method + ") as z: [z.write(p) for p in pathlib.Path().rglob('*')]\"";
}

TEST(ArchiveReading, ReadsWhatOtherProgramsWrite) {
  const Members members = WriteSampleTree("tree");
  const struct {
    std::string command;
    const char* password = nullptr;
  } cases[] = {
      {"zip -qr0 ../a.zip ."},
      {"zip -qr9 ../a.zip ."},
      {"zip -qr -fz ../a.zip ."},
      {"zip -qr - . | cat >../a.zip"},
      {"zip -qr -P sésame ../a.zip .", "sésame"},
      {"zip -qr0 -fz -P secret ../a.zip .", "secret"},
      {"zip -qr ../a.zip . && printf %60000s note | zip -qz ../a.zip"},
      {"zip -qr ../b.zip . && cat noise.bin ../b.zip >../a.zip && zip -qA ../a.zip"},
      {"7z a -tzip -mx=0 ../a.zip ."},
      {"7z a -tzip -mx=5 ../a.zip ."},
      {"7z a -tzip -mx=1 -psecret -mem=ZipCrypto ../a.zip .", "secret"},
      {PythonCommand("'../a.zip'", "ZIP_STORED", false)},
      {PythonCommand("'../a.zip'", "ZIP_DEFLATED", true)},
      {PythonCommand("sys.stdout.buffer", "ZIP_DEFLATED", false) + " | cat >../a.zip"},
      {PythonCommand("sys.stdout.buffer", "ZIP_STORED", true) + " | cat >../a.zip"},
  };
  for (const auto& [command, password] : cases) {
    SCOPED_TRACE(command);
    Shell("rm -f a.zip && cd tree && " + command);
    EXPECT_TRUE(LoadAll("a.zip", password) == members);
    // The 777 bytes in front leave each offset in the archive too small by that much, so the
    // reader has to work out the shift. The case with zip -A above has its offsets corrected
    // instead.
    const std::string behind_a_stub = RandomBytes(777) + ReadFile("a.zip");
    EXPECT_TRUE(LoadAll(BlockName(behind_a_stub), password) == members);
  }
}

TEST(ArchiveReading, WalksSeventyThousandMembers) {
  Python(R"(
with zipfile.ZipFile('a.zip', 'w') as z:
    for i in range(70000): z.writestr(zipfile.ZipInfo(f'm{i}'), str(i)))");
  const Members members = LoadAll("a.zip").value();
  ASSERT_EQ(members.size(), 70'000U);
  for (const auto& [name, contents] : members) ASSERT_EQ(name, "m" + contents);
  EXPECT_EQ(ReadByName("zip::a.zip/:/M69999"), "69999");

  // As a program without zip64 writes it: the count is stuck, but a search goes on.
  std::string bytes = ReadFile("a.zip");
  // Cuts out the zip64 end record (56 bytes) and its locator (20), which lie just before the
  // 22-byte end record. What is left can count to 65,535 at most, and m69999 is entry 70,000.
  bytes.erase(bytes.size() - 22 - 76, 76);
  EXPECT_EQ(Load(BlockName(bytes), "m69999").second, "69999");
}

TEST(ArchiveReading, StepsAndNames) {
  const std::string long_name(300, 'n');
  Python("with zipfile.ZipFile('a.zip', 'w') as z:\n  for n in ['one', 'Two', '" + long_name +
         "']: z.writestr(n, n)\nzipfile.ZipFile('empty.zip', 'w').close()");
  // Where the second directory entry starts: behind the first one's 46 fixed bytes and its name
  // "one".
  const std::string offset = std::to_string(ReadFile("a.zip").find("PK\1\2") + 46 + 3);
  void* search = nullptr;
  const char* name = nullptr;

  ASSERT_EQ(kQelZipFindThis("a.zip", "tWO", &search, &name), QEL_OK);
  EXPECT_EQ(name, "zip:" + offset + "#5:a.zip/:/Two");
  EXPECT_EQ(ReadByName(name), "Two");
  // Loading appends to the buffer and can be repeated for the same member.
  buff_of<char> contents("kept ");
  EXPECT_EQ(kQelZipLoadActFile(search, contents), QEL_OK);
  EXPECT_EQ(kQelZipLoadActFile(search, contents), QEL_OK);
  EXPECT_STREQ(contents.str(), "kept TwoTwo");
  // Finding a member by name does not move the walk: the first step after it still gives the first
  // member.
  for (const std::string& expected : {std::string("one"), std::string("Two"), long_name}) {
    ASSERT_EQ(kQelZipFindNext(search, &name), QEL_OK);
    EXPECT_EQ(kQelZipFindFound(search), expected);
  }
  EXPECT_EQ(kQelZipFindNext(search, &name), FILE_NOMORE_WARN);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(kQelZipFindClose(search), QEL_OK);
  EXPECT_EQ(Load("a.zip", long_name.c_str()).second, long_name);

  // The archive was opened, so the search must be closed even though nothing was found. Where the
  // archive itself cannot be opened, the search comes back null.
  EXPECT_EQ(kQelZipFindThis("a.zip", "three", &search, &name), FILE_READ_ERR);
  EXPECT_EQ(kQelZipFindClose(search), QEL_OK);
  EXPECT_EQ(kQelZipFindFirst("empty.zip", &search, &name), FILE_NOMORE_WARN);
  EXPECT_EQ(kQelZipFindClose(search), QEL_OK);
  for (const char* archive : {"missing.zip", ".", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(kQelZipFindFirst(archive, &search, &name), FILE_OPEN_ERR);
    EXPECT_EQ(search, nullptr);
  }
  EXPECT_EQ(kQelZipFindNext(nullptr, &name), FILE_NOMORE_WARN);
  EXPECT_EQ(kQelZipFindClose(nullptr), FILE_NOMORE_WARN);
}

TEST(ArchiveReading, OpensMembersByEveryFormOfName) {
  WriteFile("a.txt", "contents");
  Shell("zip -q -fz inner.zip a.txt && zip -q0 outer.zip inner.zip && zip -q -P pw pw.zip a.txt");
  const std::string outer = ReadFile("outer.zip");
  const std::string offset = std::to_string(ReadFile("inner.zip").find("PK\1\2"));
  // The number behind # is the length of the archive's name, which may therefore contain "/:/"
  // itself. Nesting twice gives "zip:#9:outer.zip/:/inner.zip", 28 characters, and so a name that
  // starts with "zip:#28:".
  const auto in = [](const std::string& archive, const std::string& member) {
    return "zip:#" + std::to_string(archive.size()) + ":" + archive + "/:/" + member;
  };
  const HQELFILE free_handle = FirstFreeHandle();

  // Offset and length may be left out or be 0. With a length, the three characters behind the
  // archive's name are skipped whatever they are; with an offset, the directory entry there is
  // used and the member's name is ignored.
  for (const std::string& name : std::vector<std::string>{
           "zip::inner.zip/:/a.txt", "zip:0#0:inner.zip/:/A.TXT", "zip:#9:inner.zip???a.txt",
           "gzip:#9:inner.zip/:/a.txt", "zip:" + offset + ":inner.zip/:/ignored",
           in(in("outer.zip", "inner.zip"), "a.txt"),
           in(in(BlockName(outer), "inner.zip"), "a.txt")}) {
    EXPECT_EQ(ReadByName(name), "contents") << name;
  }
  EXPECT_EQ(ReadByName("zip::pw.zip/:/a.txt", "pw"), "contents");

  // Nesting is bounded, because it takes stack.
  Python(R"(
for i in range(65):
    data = open('deep.zip', 'rb').read() if i else 'core'
    with zipfile.ZipFile('deep.zip', 'w') as z: z.writestr('a', data))");
  std::string deepest = "deep.zip";
  // 64 steps inward reach the innermost of the 65 archives. One more step, tried below, would
  // reach its member "core", which does exist, so the limit alone can make it fail.
  for (int i = 0; i < 64; ++i) deepest = in(deepest, "a");
  EXPECT_NE(ReadByName(deepest), std::nullopt);

  // The two long numbers are 2^64 + 9 and 2^64. If they wrapped, they would become the right
  // length 9 and the offset 0, and the names would work.
  for (const std::string& name : std::vector<std::string>{
           "zip::inner.zip/:/b.txt", "zip::pw.zip/:/a.txt", "zip::a.txt/:/a.txt",
           "zip:1:inner.zip/:/a.txt", "zip:#10:inner.zip/", "zip:#99:inner.zip/:/a.txt",
           "zip:#18446744073709551625:inner.zip/:/a.txt",
           "zip:18446744073709551616:inner.zip/:/a.txt", in(deepest, "a")}) {
    HQELFILE file = 1;
    EXPECT_EQ(kQelOpenU8(name.c_str(), QELF_READ, &file), FILE_OPEN_ERR) << name.substr(0, 60);
  }
  EXPECT_EQ(FirstFreeHandle(), free_handle);
}

TEST(ArchiveReading, ReadsFromAProviderThatDeliversLittleAtATime) {
  const Members members = WriteSampleTree("tree");
  Shell("cd tree && zip -qr ../a.zip .");
  // Static, because lambdas that serve as plain function pointers cannot capture local variables.
  static const std::string bytes = ReadFile("a.zip");
  static uint64_t position;
  QelStreamCallbacks provider = {};
  provider.ropen_stream = [](const char*, uint32_t, uint64_t* handle) { return *handle = 1, 0; };
  provider.rclose_stream = [](uint64_t) { return 0; };
  provider.rtell_stream = [](uint64_t, uint64_t* told) { return *told = position, 0; };
  provider.rseek_stream = [](uint64_t, int64_t offset, uint32_t origin, uint64_t*) {
    position = offset + (origin == QEL_SEEK_END ? bytes.size() : 0);
    return 0;
  };
  // Gives at most 29 bytes a call, fewer than the 46 of a directory entry, so the reader must go
  // on asking until it has enough.
  provider.rread_file = [](uint64_t, void* buffer, uint64_t size, uint64_t* count) {
    *count = bytes.copy(static_cast<char*>(buffer), std::min<uint64_t>(size, 29), position);
    position += *count;
    return 0;
  };
  RmSetStreamCB(&provider);
  EXPECT_TRUE(LoadAll("elsewhere") == members);
  // The provider applies to the whole process, so it is taken out again before other tests open
  // files.
  RmSetStreamCB(nullptr);
}

TEST(ArchiveReading, WrongPasswordsAndUndecodedMethodsFail) {
  WriteFile("a", Prose(5000));
  Shell(
      "zip -q0 plain.zip a && zip -q0 -P pw stored.zip a && zip -q -P pw deflated.zip a && "
      "zip -q -Z bzip2 bzip2.zip a && 7z a -tzip -mm=LZMA lzma.zip a");
  EXPECT_EQ(Load("stored.zip", "a", "wrong").first, IMF_PASSWORD_ERR);
  EXPECT_EQ(Load("stored.zip", "a").first, IMF_PASSWORD_ERR);
  EXPECT_EQ(Load("plain.zip", "a", "needless").first, IMF_PASSWORD_ERR);
  // Bytes decrypted with a wrong password may stop the inflater or be refused as a password error,
  // so either code will do.
  EXPECT_THAT(Load("deflated.zip", "a", "wrong").first,
              testing::AnyOf(FILE_READ_ERR, IMF_PASSWORD_ERR));
  EXPECT_THAT(Load("bzip2.zip", "a"), testing::Pair(FILE_READ_ERR, ""));
  EXPECT_THAT(Load("lzma.zip", "a"), testing::Pair(FILE_READ_ERR, ""));
}

TEST(ArchiveReading, DamageGivesItsCode) {
  WriteFile("a", Prose(5000));
  for (const char* level : {"-0", "-9"}) {
    Shell(std::string("rm -f a.zip && zip -qX ") + level + " a.zip a");
    const std::string sound = ReadFile("a.zip");
    const size_t central = sound.rfind("PK\1\2");
    const size_t end = sound.rfind("PK\5\6");
    // Each case writes `bytes` at all of its positions. A value changed in both the local header
    // and the directory entry keeps the two in agreement, so the error must come from the data;
    // changed in one, the difference itself is the error. Sizes and offsets stay below 0xFFFFFFFF,
    // which would point to a zip64 field.
    const struct {
      const char* what;
      std::vector<size_t> positions;
      std::string bytes;
      QELERR result;
    } cases[] = {
        {"lower-case signatures", {0, central, end}, "pk", QEL_OK},
        {"one lower-case signature", {central}, "pk", QEL_OK},
        {"mixed-case end record", {end}, "Pk", FILE_OPEN_ERR},
        {"mixed-case central record", {central}, "pK", FILE_READ_ERR},
        {"mixed-case local header", {0}, "Pk", FILE_READ_ERR},
        {"another disk", {end + 4}, "\1", FILE_OPEN_ERR},
        {"counts that differ", {end + 8}, "\2", FILE_OPEN_ERR},
        {"directory beyond its end record", {end + 12}, Little(0xFFFFFFF0, 4), FILE_OPEN_ERR},
        {"name beyond the directory", {central + 28}, Little(5, 2), FILE_READ_ERR},
        {"local header beyond the file", {central + 42}, Little(0xFFFFFFFE, 4), FILE_READ_ERR},
        {"headers that differ in method", {8}, "\x0C", FILE_READ_ERR},
        {"headers that differ in CRC", {14}, "crc!", FILE_READ_ERR},
        {"wrong CRC", {14, central + 16}, "crc!", IMF_PASSWORD_ERR},
        {"one byte short", {22, central + 24}, Little(5001, 4), FILE_READ_ERR},
        {"gigabytes short", {22, central + 24}, Little(0xF0000000, 4), FILE_READ_ERR},
        {"longer than stated", {22, central + 24}, Little(4999, 4), IMF_PASSWORD_ERR},
        {"data cut short", {18, central + 20}, Little(1000, 4), FILE_READ_ERR},
    };
    for (const auto& [what, positions, bytes, result] : cases) {
      std::string damaged = sound;
      for (const size_t position : positions) damaged.replace(position, bytes.size(), bytes);
      EXPECT_EQ(Load(BlockName(damaged), "a").first, result) << what << " " << level;
    }
    // With 65,514 spaces behind it the 22-byte end record starts 65,536 bytes before the end, too
    // far back to be found.
    const std::string end_too_far = sound + std::string(65535 - 21, ' ');
    EXPECT_EQ(Load(BlockName(end_too_far), "a").first, FILE_OPEN_ERR);
  }
}

TEST(ArchiveReading, AFalseSizeClaimsNoMemory) {
  WriteFile("a", Prose(1'000'000));
  Shell("zip -qX a.zip a");
  std::string bytes = ReadFile("a.zip");
  // Within what so many bytes can inflate to.
  for (const size_t field : {size_t{22}, bytes.rfind("PK\1\2") + 24}) {
    bytes.replace(field, 4, Little(400'000'000, 4));
  }
  void* search = nullptr;
  ASSERT_EQ(kQelZipFindFirst(BlockName(bytes).c_str(), &search, nullptr), QEL_OK);
  buff_of<char> contents;
  EXPECT_EQ(kQelZipLoadActFile(search, contents), FILE_READ_ERR);
  kQelZipFindClose(search);
  // Detaching hands over the block the buffer really had. It may have grown with the million bytes
  // that came out, but not to the 400 million that were claimed.
  char* block = contents.detach();
  EXPECT_LT(malloc_usable_size(block), 4'000'000U);
  std::free(block);
}

TEST(ArchiveReading, NoChangedByteGivesWrongContents) {
  const std::string contents = Prose(200);
  WriteFile("a", contents);
  Shell("zip -q -fz a.zip a");
  const std::string sound = ReadFile("a.zip");
  const HQELFILE free_handle = FirstFreeHandle();
  for (size_t i = 0; i < sound.size(); ++i) {
    for (const char byte : {'\0', '\xFF', static_cast<char>(sound[i] ^ 1)}) {
      std::string damaged = sound;
      damaged[i] = byte;
      const auto [result, loaded] = Load(BlockName(damaged), "a");
      // Some bytes, such as those of a time stamp, may change without harm. What must not happen
      // is success with other contents.
      EXPECT_TRUE(result < 0 || loaded == contents) << i;
    }
    // Each cut loses at least part of the end record, so even the archive that lacks one byte has
    // to fail.
    EXPECT_LT(Load(BlockName(sound.substr(0, i)), "a").first, 0) << i;
  }
  EXPECT_EQ(FirstFreeHandle(), free_handle);
}

}  // namespace
}  // namespace qel::test
