// What storages and streams answer, and how they use the file's space.
#include <gmock/gmock.h>

#include "compound_content.h"
#include "platform/file_system.h"

namespace qel::test {
namespace {

using platform::compound::IsCompoundFile;

TEST(CompoundStorage, RecognisesFilesAndKeepsOthersOut) {
  WriteFile("plain", "no compound file");
  // A file of another kind, a missing one, a path through a file and a folder all give a plain
  // false; Must would not accept an error here.
  for (const char* path : {"plain", "missing", "plain/below", "."})
    EXPECT_FALSE(Must(IsCompoundFile(path))) << path;
  const auto open_error = [](const char* path, Access access, Share share) {
    return Storage::OpenFile(path, access, share).error();
  };
  EXPECT_EQ(open_error("plain", Access::kRead, Share::kExclusive), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(open_error("missing", Access::kRead, Share::kExclusive), STG_E_FILENOTFOUND);

  // The stream alone keeps the file open.
  StreamPtr stream = Must(Create().CreateStream(u"s"));
  EXPECT_TRUE(Must(IsCompoundFile(kFile)));
  // An exit status keeps just the low eight bits, so the peer returns those of its error and they
  // are compared here. A successful open gives 0.
  EXPECT_EQ(RunProgram(Peer("OpenCompoundFile")).status, STG_E_SHAREVIOLATION & 0xFF);
  EXPECT_EQ(Storage::CreateFile(kFile, Share::kExclusive).error(), STG_E_SHAREVIOLATION);
  Must(stream->Write("text", 4, nullptr));
  stream.reset();

  const Storage reader = Must(Storage::OpenFile(kFile, Access::kRead, Share::kDenyWrite));
  EXPECT_EQ(RunProgram(Peer("OpenCompoundFile")).status, 0);
  // Two readers that deny writing get along, as the peer showed, but a writer clashes with what
  // the reader denies.
  EXPECT_EQ(open_error(kFile, Access::kReadWrite, Share::kDenyWrite), STG_E_SHAREVIOLATION);
  EXPECT_EQ(open_error(kFile, Access::kRead, Share::kDenyNone), STG_E_INVALIDFLAG);
  EXPECT_TRUE(Same(ContentOf(reader), {{"s", "text"}}));
  EXPECT_EQ(Must(reader.Identity()), platform::GetStatus(kFile)->identity);
}

QEL_TEST_PEER(OpenCompoundFile) {
  return Storage::OpenFile(kFile, Access::kRead, Share::kDenyWrite).error() & 0xFF;
}

TEST(CompoundStorage, Names) {
  const Storage root = Create();
  Add(root, {{"Été", "1"}, {"other", "2"}, {"box/", ""}});
  // Refused are the empty name, three characters the format reserves, and 32 characters, one more
  // than fit.
  for (const std::string name : {"", "a:b", "a\\b", "a!", "01234567890123456789012345678901"}) {
    EXPECT_EQ(root.CreateStream(Wide(name)).error(), STG_E_INVALIDNAME) << name;
    EXPECT_EQ(root.Rename(u"other", Wide(name)).error(), STG_E_INVALIDNAME) << name;
  }
  // Case is ignored, also in accented letters, and the name comes back as it was stored. The
  // accent itself counts, so "Ete" finds nothing.
  EXPECT_EQ(Must(root.Find(u"éTÉ")).name, u"Été");
  EXPECT_EQ(root.Destroy(u"Ete").error(), STG_E_FILENOTFOUND);
  // Asking for the wrong kind answers as if nothing were there, yet both kinds share one set of
  // names: "other" can't be renamed to "BOX".
  EXPECT_EQ(root.OpenStream(u"box", Access::kRead).error(), STG_E_FILENOTFOUND);
  EXPECT_EQ(root.OpenStorage(u"other", Access::kRead).error(), STG_E_FILENOTFOUND);
  EXPECT_EQ(root.Rename(u"other", u"BOX").error(), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root.CopyElement(u"other", root, u"OTHER").error(), STG_E_FILEALREADYEXISTS);
  // The one element that has this name is the renamed one itself, so a change of case is no clash.
  Must(root.Rename(u"other", u"OTHER"));
  EXPECT_TRUE(Same(ContentOf(root), {{"Été", "1"}, {"OTHER", "2"}, {"box/", ""}}));
}

TEST(CompoundStorage, ReadersChangeNothing) {
  const Content content = {{"box/", ""}, {"box/s", "text"}};
  const Storage root = Create();
  Add(root, content);
  // The root may write but this handle may not, and what is opened through it can't gain more. The
  // calls cover the box as the source of a move and as the target of a copy.
  const Storage box = Must(root.OpenStorage(u"box", Access::kRead));
  const StreamPtr stream = Must(box.OpenStream(u"s", Access::kRead));
  const HRESULT results[] = {box.OpenStream(u"s", Access::kReadWrite).error(),
                             box.CreateStream(u"s").error(),
                             box.Destroy(u"s").error(),
                             box.MoveElement(u"s", root, u"t").error(),
                             box.CopyElement(u"s", box, u"t").error(),
                             stream->Write("x", 1, nullptr),
                             stream->SetSize(0)};
  EXPECT_THAT(results, testing::Each(STG_E_ACCESSDENIED));
  EXPECT_TRUE(Same(ContentOf(root), content));
}

TEST(CompoundStorage, OpenElementsFollowARenameButNotAReplacement) {
  const Storage root = Create();
  const Storage box = Must(root.CreateStorage(u"box"));
  const StreamPtr stream = Must(box.CreateStream(u"s"));
  Must(root.Rename(u"box", u"crate"));
  Must(stream->Write("text", 4, nullptr));
  EXPECT_TRUE(Same(ContentOf(root), {{"crate/", ""}, {"crate/s", "text"}}));

  // Puts a new "crate" in place of the old one. The open handles belong to the old elements, not
  // to their names, so they report STG_E_REVERTED instead of reaching the new ones.
  Add(root, {{"crate/", ""}, {"crate/s", "new"}});
  STATSTG status;
  EXPECT_EQ(stream->Stat(&status), STG_E_REVERTED);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(box.List().error(), STG_E_REVERTED);
}

TEST(CompoundStorage, CopiesAndMovesBetweenFiles) {
  const Storage source = Create("source.cmp");
  const Storage target = Create();
  Add(source, {{"a/", ""}, {"a/new", "1"}, {"b", "2"}, {"c/", ""}, {"d", RandomBytes(600'000)}});
  Add(target, {{"a/", ""}, {"a/old", "3"}, {"b/", ""}, {"c", "4"}, {"d", "5"}});
  // CopyTo merges storages of the same name, so "a/old" survives beside "a/new". Elsewhere the
  // source wins, even where a stream meets a storage, as with "b" and "c".
  Content merged = ContentOf(source);
  merged["a/old"] = "3";
  Must(source.CopyTo(target));
  EXPECT_TRUE(Same(ContentOf(target), merged));

  // Unlike CopyTo, MoveElement doesn't replace: "b" is taken in the target, and the source keeps
  // its element for the next call.
  EXPECT_EQ(source.MoveElement(u"a", target, u"b").error(), STG_E_FILEALREADYEXISTS);
  Must(source.MoveElement(u"a", target, u"e"));
  EXPECT_EQ(source.Find(u"a").error(), STG_E_FILENOTFOUND);
  merged.insert({{"e/", ""}, {"e/new", "1"}});
  EXPECT_TRUE(Same(ContentByOlefile(), merged));
}

TEST(CompoundStorage, ACopyNeverConsumesItsSource) {
  const Content content = {{"a/", ""}, {"a/a", "text"}};
  const Storage root = Create();
  Add(root, content);
  const Storage a = Must(root.OpenStorage(u"a", Access::kReadWrite));
  EXPECT_EQ(root.CopyTo(a).error(), STG_E_ACCESSDENIED);
  EXPECT_EQ(a.CopyTo(a).error(), STG_E_ACCESSDENIED);
  // Copying upwards is refused as well: the stream "a/a" would land in the root as "a" and replace
  // the very storage that is being read.
  EXPECT_EQ(a.CopyTo(root).error(), STG_E_ACCESSDENIED);
  EXPECT_TRUE(Same(ContentOf(root), content));
}

TEST(CompoundStream, PositionsAndClones) {
  const StreamPtr stream = Must(Create().CreateStream(u"s"));
  Must(stream->Write("abcdef", 6, nullptr));
  uint64_t position = 0;
  // The position is 6, so the first seek would end at -1; the second would go beyond the range of
  // a signed 64-bit position.
  EXPECT_EQ(stream->Seek(-7, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_END, nullptr), STG_E_INVALIDFUNCTION);
  Must(stream->Seek(-2, STREAM_SEEK_END, &position));
  EXPECT_EQ(position, 4);

  IStream* cloned = nullptr;
  // The clone starts at position 4 and then moves by itself: reading "ef" takes it to 6 and leaves
  // the stream at 4.
  Must(stream->Clone(&cloned));
  const StreamPtr clone(cloned);
  EXPECT_EQ(ReadRest(*clone), "ef");
  uint64_t read = 0;
  uint64_t written = 0;
  // Source and target are the same bytes. The copy takes the two from 4 to the end and appends
  // them at 6; it must stop at the old end, or it would go on reading what it has just written.
  Must(stream->CopyTo(clone.get(), UINT64_MAX, &read, &written));
  EXPECT_EQ(std::pair(read, written), std::pair(2UL, 2UL));

  // Neither a seek nor an empty write extends the stream, and version 3 ends below 2 GiB.
  Must(clone->Seek(0x7FFFFFFF, STREAM_SEEK_SET, nullptr));
  Must(clone->Write("", 0, nullptr));
  EXPECT_EQ(ReadRest(*clone), "");
  EXPECT_EQ(clone->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
  EXPECT_EQ(clone->SetSize(UINT64_MAX), STG_E_MEDIUMFULL);
  Must(stream->Seek(0, STREAM_SEEK_SET, nullptr));
  EXPECT_EQ(ReadRest(*stream), "abcdefef");
}

TEST(CompoundStream, Version4GrowsPast4GiBAroundTheLockedRange) {
  constexpr uint64_t kSize = uint64_t{5} << 30;
  // The format sets aside this position in the file for locks, so no stream data may lie there.
  // Writing 512 KiB to either side in the stream fills the file around it, although stream and
  // file offsets differ.
  constexpr int64_t kLockedRange = 0x7FFFFF00;
  const std::string data(1 << 20, 'x');
  RunJudge({"version4", kFile});
  {
    const StreamPtr stream = Must(Open().CreateStream(u"sparse"));
    Must(stream->SetSize(kSize));
    Must(stream->Seek(kLockedRange - data.size() / 2, STREAM_SEEK_SET, nullptr));
    Must(stream->Write(data.data(), data.size(), nullptr));
    Must(stream->Seek(0, STREAM_SEEK_END, nullptr));
    Must(stream->Write("end", 3, nullptr));
  }
  std::ifstream raw(kFile);
  // The reserved place reads as zero, while the sector before it holds data.
  EXPECT_EQ(raw.seekg(kLockedRange).get(), 0);
  EXPECT_EQ(raw.seekg(kLockedRange - 4096).get(), 'x');

  const StreamPtr stream = Must(Open().OpenStream(u"sparse", Access::kRead));
  std::string end(8, '?');
  Must(stream->Seek(kSize - 1, STREAM_SEEK_SET, nullptr));
  Must(stream->Read(end.data(), end.size(), nullptr));
  // Four bytes remain from kSize - 1: the last zero of the sparse part and "end". The other four
  // stay as they were, and a short read counts as success. The length is given because the text
  // starts with a zero byte.
  EXPECT_EQ(end, std::string("\0end????", 8));
}

TEST(CompoundStream, FreedSpaceIsUsedAgainAndReadsAsZeros) {
  // The sizes fall on both sides of 4096, so both kinds of sectors are tried.
  for (const size_t size : {3000, 300'000}) {
    const Storage root = Create();
    Add(root, {{"s", std::string(size, 'x')}, {"behind", RandomBytes(5000)}});
    Must(root.Flush());
    const size_t first_size = std::filesystem::file_size(kFile);
    for (int i = 0; i < 20; ++i) {
      const StreamPtr stream = Must(root.CreateStream(u"s"));
      Must(stream->SetSize(size));
      // The new stream may get the sectors that just held 'x', and none of it may show through.
      ASSERT_TRUE(ReadRest(*stream) == std::string(size, '\0'));
      Add(root, {{"s", std::string(size, 'x')}});
      Must(root.Flush());
    }
    // Losing the old stream in each round would add at least 60,000 bytes even at the small size,
    // far beyond this limit.
    EXPECT_LT(std::filesystem::file_size(kFile), first_size + 10'000);
  }
}

}  // namespace
}  // namespace qel::test
