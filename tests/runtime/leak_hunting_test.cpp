/*
 * Tests how the dumper clients format data, copy their filter and append to a file. A recorder
 * joins the pieces that DumpDataClient passes to DumpClient, so that one string shows both the
 * text and where it was split.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/leak_hunting.h>

#include <string>

#include "support/scratch.h"

namespace {

struct Recorder : CRmDefaultDumperClient {
  void DumpClient(const char* text) override { pieces += text + std::string("|"); }

  std::string pieces;
};

std::string Dump(const std::string& data, size_t length) {
  Recorder recorder;
  recorder.SetMaxDumpDataLength(length);
  recorder.DumpDataClient(data.data(), data.size());
  return recorder.pieces;
}

TEST(DumperClient, ShowsDataAsTextAndInHexadecimal) {
  // Of five places three are used: the text gets two spaces after the bracket and the hexadecimal
  // part six, three for each missing byte.
  EXPECT_EQ(Dump("A\n\xFE", 5), " <|A  >  | 41 0A FE      |");
  EXPECT_EQ(Dump("ABC", 3), " <|ABC>| 41 42 43|");
  EXPECT_EQ(Dump("ABC", 2), " <|AB>| 41 42|");
  EXPECT_EQ(Dump("ABC", 0), " <|>||");

  // Both parts stop at 198 characters, which is 66 bytes at three characters each.
  std::string longest = " <|" + std::string(198, 'z') + ">|";
  for (int i = 0; i < 66; ++i) longest += " 7A";
  EXPECT_EQ(Dump(std::string(300, 'z'), SIZE_MAX), longest + "|");
}

TEST(DumperClient, CopiesOwnTheirFilter) {
  EXPECT_EQ(RmDefaultDumperClient.GetMaxDumpDataLength(), 16u);
  CRmDefaultDumperClient source, assigned;
  source.SetFilterString("my filter");
  // The argument points into the client's own string, which must be copied before it is released.
  source.SetFilterString(source.GetFilterString() + 3);
  const CRmDefaultDumperClient copy(source);
  assigned = source;
  source.SetFilterString(nullptr);
  EXPECT_STREQ(source.GetFilterString(), "");
  EXPECT_STREQ(copy.GetFilterString(), "filter");
  EXPECT_STREQ(assigned.GetFilterString(), "filter");
}

TEST(DumperClient, AppendsToItsFileUntilItIsClosed) {
  qel::test::WriteFile("dümp.txt", "old,");
  CRmToFileDumperClient client("dümp.txt");
  CRmToFileDumperClient{client}.DumpClient("copy,");
  client.DumpClient("new");
  client.Close();
  client.DumpClient("late");
  EXPECT_EQ(qel::test::ReadFile("dümp.txt"), "old,copy,new");
  CRmToFileDumperClient("missing/dump.txt").DumpClient("nowhere");
}

}  // namespace
