/*
 * These tests run one set of stream and storage operations over folders, compound files and names
 * in memory, and check that the elements obey the same rules in each. A test lays out elements by
 * path with Put, tries an operation through CFMUtil or an open object, then reads back with Get,
 * Take or Listed, since a refused call must also leave the contents whole. Objects that stay open
 * during a call matter as much as its arguments, because many of the refusals exist only while
 * something is held.
 */
#include <filesystem>
#include <functional>

#include "filemanager/elements.h"
#include "support/process.h"

namespace qel::test {
namespace {

// Joins the names in the order the enumeration gives them, without sorting, so the expected
// strings below depend on that order. A space follows each name and a slash marks a storage, as in
// "b.x c.y sub/ "; a storage with no match gives an empty string.
std::string Listed(CFMStorageExcp& storage, const char* filter) {
  std::string names;
  char name[64];
  uint16_t type = 0;
  bool found = false;
  for (storage.EnumFirstElement(filter, name, sizeof name, type, found); found;
       storage.EnumNextElement(name, sizeof name, type, found))
    (names += name) += type & FM_TYPE_STORAGE ? "/ " : " ";
  return names;
}

TEST_F(FileManager, FoldersAndCompoundStoragesWorkAlike) {
  for (const char* path : {"out/", "out.cmp|"}) {
    SCOPED_TRACE(path);
    CFMStorage root(path, FM_CREATE | FM_RDWR, FMO_CHECKED), sub, parent;
    CFMStream stream;
    ASSERT_EQ(root.CreateStorage("sub", FM_RDWR, sub, FMO_CHECKED), QEL_OK);
    ASSERT_EQ(sub.CreateStream("a.txt", FM_RDWR, stream, FMO_CHECKED), QEL_OK);
    stream.CFMStreamExcp::Write("text", 4);
    // The open stream blocks its own removal and also any removal or renaming of the storages
    // above it, even by path with the last argument true.
    EXPECT_EQ(sub.RemoveElement("a.txt"), FILE_ACCESS_ERR);
    EXPECT_EQ(root.RemoveElement("sub"), FILE_ACCESS_ERR);
    EXPECT_EQ(root.RenameElement("sub", "new"), FILE_ACCESS_ERR);
    EXPECT_EQ(CFMUtil::RemoveStorage(path, true), FILE_ACCESS_ERR);

    // Neither is made anew, though their children were.
    ASSERT_EQ(stream.GetStorage(parent), QEL_OK);
    // Here parent is the storage sub, reached from its stream. The next call turns the same object
    // into the root, which is where b.x is copied to and where the move onto b.x then finds that
    // name taken.
    EXPECT_EQ(Listed(parent, "*.*"), "a.txt ");
    ASSERT_EQ(sub.GetParentStorage(parent), QEL_OK);
    stream.Close();
    EXPECT_THROW(sub.CopyElementTo("a.txt", sub, "a.txt"), CFMError);
    sub.CopyElementTo("a.txt", parent, "b.x");
    EXPECT_EQ(sub.MoveElementTo("a.txt", root, "b.x"), FILE_ALREADYEXIST_ERR);
    EXPECT_EQ(sub.MoveElementTo("a.txt", root, "c.y"), QEL_OK);
    // Two things hang on this assignment: sub lets go of the storage named sub, which can then be
    // removed below, and it keeps the root usable after root.Close().
    sub = root;
    EXPECT_EQ(root.Commit(), QEL_OK);
    root.Close();
    EXPECT_EQ(Listed(sub, "*.*"), "b.x c.y sub/ ");
    // The pattern's capital Y matches c.y, so filters ignore case, and the question mark stands
    // for the single letter before the dot.
    EXPECT_EQ(Listed(sub, "?.Y"), "c.y ");
    sub.RemoveElement("..");  // No element of either kind; what follows needs the rest whole.
    EXPECT_EQ(sub.RemoveElement("sub"), QEL_OK);
    // The removal went through sub, yet parent sees it at once, as both objects stand for the same
    // root.
    EXPECT_EQ(Listed(parent, "*.*"), "b.x c.y ");
    EXPECT_EQ(Get((path + std::string("b.x")).c_str()), "text");
  }
}

TEST_F(FileManager, RemovingATreeSparesLinkTargetsAndNeedsForceForReadOnlyFiles) {
  Put("tree/deep/file", "text");
  Put("kept/file", "text");
  // The link's target is relative to the folder tree, so it leads to the kept folder beside it.
  // Following the link while removing the tree would delete kept/file, which the last check rules
  // out.
  std::filesystem::create_directory_symlink("../kept", "tree/link");
  std::filesystem::permissions("tree/deep/file", std::filesystem::perms::owner_read);
  EXPECT_EQ(CFMUtil::RemoveStorage("", true), FILE_SYNTAX_ERR);
  Put("doc.cmp|s|t", "text");
  for (const char* storage : {"kept/", "kept/.", "doc.cmp|", "doc.cmp|s|"})
    EXPECT_EQ(CFMUtil::RemoveStream(storage, true), FILE_ACCESS_ERR) << storage;
  // A name that resolves to a storage but does not end in a separator is refused by both removals:
  // RemoveStream just refused it for what it is, and RemoveStorage refuses it for its form.
  EXPECT_EQ(CFMUtil::RemoveStorage("kept/.", true), FILE_ACCESS_ERR);
  EXPECT_EQ(CFMUtil::RemoveStorage("tree/", false), FILE_ACCESS_ERR);
  EXPECT_EQ(CFMUtil::RemoveStorage("tree/", true), QEL_OK);
  EXPECT_FALSE(std::filesystem::exists("tree"));
  EXPECT_EQ(Get("kept/file"), "text");
}

TEST_F(FileManager, NothingIsCopiedOntoItselfOrOntoWhatIsOpen) {
  for (const char* path : {"d/f", "*m", "c.cmp|s|é", "open"}) Put(path, "text");
  std::filesystem::create_symlink("d/f", "soft");
  std::filesystem::create_hard_link("d/f", "hard");
  std::filesystem::create_hard_link("c.cmp", "hard.cmp");
  const CFMStream held("open", kShared, FMO_CHECKED);
  // Each pair is a target and a source. The targets are the source under another spelling or link,
  // an unrelated file that is open, or the storage or whole compound file that contains the
  // source. Letter case is ignored in memory and inside compound files, also for É and é.
  const std::pair<const char*, const char*> moves[] = {
      {"d\\..\\d\\f", "d/f"},   {"soft", "d/f"},       {"hard", "d/f"},
      {"open", "d/f"},          {"*M", "*m"},          {"hard.cmp|S|É", "c.cmp|s|é"},
      {"c.cmp|s", "c.cmp|s|é"}, {"c.cmp", "c.cmp|s|é"}};
  for (const auto& [dest, source] : moves) {
    EXPECT_EQ(CFMUtil::MoveStream(dest, source), FILE_ACCESS_ERR) << dest;
    // A move that cleared its target before noticing the clash would already have destroyed the
    // source, so the error code alone proves too little.
    EXPECT_EQ(Get(source), "text");
  }
}

TEST_F(FileManager, AFileMeetsItsHoldersByAnyOfItsNames) {
  // Asks for the holder in four ways: the query, an opening that would create anew, one that only
  // reads, and a removal. The caller reads the holder's content afterwards, to show that the
  // refused creation did not empty the file.
  const auto expect_held = [](const char* name) {
    bool in_use = false;
    EXPECT_EQ(CFMUtil::IsStreamInUse(name, in_use), QEL_OK);
    EXPECT_TRUE(in_use);
    EXPECT_EQ(TryOpen(name, FM_CREATE | FM_RDWR), FILE_SHARE_ERR);
    EXPECT_EQ(TryOpen(name, FM_READ), FILE_SHARE_ERR);
    EXPECT_EQ(CFMUtil::RemoveStream(name, false), FILE_ACCESS_ERR);
  };
  Put("d/a.cmp|s", "text");
  Put("d/f", "text");
  std::filesystem::create_hard_link("d/a.cmp", "hard.cmp");
  std::filesystem::create_symlink("d/a.cmp", "soft.cmp");
  std::filesystem::create_hard_link("d/f", "hard");
  const std::pair<const char*, const char*> names[] = {{"d/a.cmp|s", "hard.cmp|S"},
                                                       {"d/a.cmp|s", "soft.cmp|s"},
                                                       {"d/a.cmp|s", "d/../d/a.cmp|s"},
                                                       {"d/f", "hard"}};
  for (const auto& [held, other] : names) {
    SCOPED_TRACE(other);
    CFMStreamExcp holder(held, FM_RDWR | FM_SHARE_EXCLUSIVE, FMO_CHECKED);
    expect_held(other);
    EXPECT_EQ(Take(holder), "text");
  }
  // This holder's file does not exist yet when its name becomes a key.
  CFMStreamExcp created("new.cmp|s", kAnew | FM_SHARE_EXCLUSIVE, FMO_CHECKED);
  created.Write("new", 3);
  std::filesystem::create_hard_link("new.cmp", "later.cmp");
  expect_held("later.cmp|s");
  // Writing left the position after the third byte, so reading from there would find nothing.
  created.Seek(0, 0);
  EXPECT_EQ(Take(created), "new");
}

// Each is given the path of an element spelled as one of the other kind.
const std::pair<const char*, _FM_ERROR (*)(const char*)> kByPath[] = {
    {"RemoveStream", [](const char* name) { return CFMUtil::RemoveStream(name, false); }},
    {"RemoveStorage", [](const char* name) { return CFMUtil::RemoveStorage(name, false); }},
    {"CopyStream from", [](const char* name) { return CFMUtil::CopyStream("copy", name, 0, 0); }},
    {"CopyStream to", [](const char* name) { return CFMUtil::CopyStream(name, "*source", 0, 0); }},
    {"MoveStream from", [](const char* name) { return CFMUtil::MoveStream("copy", name); }},
    {"MoveStream to", [](const char* name) { return CFMUtil::MoveStream(name, "*source"); }}};

// Within a storage that holds the stream s and the storage t; a separator makes a storage's name.
using InStorage = void (*)(CFMStorageExcp&, const std::string& separator);
// The first four entries put the separator on a stream's name or on a new name. The last two need
// none: they name the storage t plainly where a stream is expected, as source and as target.
const std::pair<const char*, InStorage> kInStorage[] = {
    {"RemoveElement of s",
     [](auto& root, auto& bar) { root.RemoveElement(("s" + bar).c_str(), 0); }},
    {"RenameElement of s",
     [](auto& root, auto& bar) { root.RenameElement(("s" + bar).c_str(), "u"); }},
    {"RenameElement to u",
     [](auto& root, auto& bar) { root.RenameElement("s", ("u" + bar).c_str()); }},
    {"MoveElementTo of s",
     [](auto& root, auto& bar) { root.MoveElementTo(("s" + bar).c_str(), root, "u"); }},
    {"CopyElementTo of t", [](auto& root, auto&) { root.CopyElementTo("t", root, "u"); }},
    {"CopyElementTo onto t", [](auto& root, auto&) { root.CopyElementTo("s", root, "t"); }}};

TEST_F(FileManager, NoElementGoesByANameOfTheOtherKind) {
  for (const auto& [place, separator] : {std::pair("d/", "/"), {"c.cmp|", "|"}, {"*", "|"}}) {
    SCOPED_TRACE(place);
    const std::string root = place;
    const bool has_storages = root != "*";
    Put((root + "s").c_str(), "text");
    if (has_storages) Put((root + "t" + separator + "x").c_str(), "text");
    Put("*source", "text");
    // Looks for damage to the originals and for leftovers under the two target names, copy and u.
    // Memory has no t, so there the comparison is "text" with itself.
    const auto expect_unchanged = [&](const std::string& what) {
      EXPECT_EQ(Get((root + "s").c_str()), "text") << what;
      EXPECT_EQ(has_storages ? Get((root + "t" + separator + "x").c_str()) : "text", "text");
      EXPECT_EQ(Get("*source"), "text") << what;
      EXPECT_FALSE(StreamExists("copy") || StreamExists((root + "u").c_str())) << what;
    };
    // Both mismatches are tried: the stream s with a final separator and the storage t without
    // one. With six operations that makes twelve attempts in a folder or compound file, and six in
    // memory.
    std::vector<std::string> names = {root + "s" + separator};
    if (has_storages) names.push_back(root + "t");
    for (const std::string& name : names) {
      for (const auto& [what, operation] : kByPath) {
        EXPECT_EQ(operation(name.c_str()), FILE_ACCESS_ERR) << what << ' ' << name;
        expect_unchanged(what + (' ' + name));
      }
    }
    if (!has_storages) continue;
    // Opened only after the attempts by path, so that their refusals cannot come from this object
    // holding the storage.
    CFMStorageExcp opened(place, FM_RDWR, FMO_CHECKED);
    for (const auto& [what, operation] : kInStorage) {
      EXPECT_EQ(Caught([&] { operation(opened, separator); }), FILE_ACCESS_ERR) << what;
      expect_unchanged(what);
    }
  }
}

TEST_F(FileManager, AFileIsNotMovedIntoItself) {
  Put("f", "text");
  // The target would make f a compound file with the source inside it. Any error will do, as long
  // as f keeps its text.
  EXPECT_NE(CFMUtil::MoveStream("f|s", "f"), QEL_OK);
  EXPECT_EQ(Get("f"), "text");
}

TEST_F(FileManager, AnOpenElementIsNotReplacedByOneOfTheOtherKind) {
  Put("doc.cmp|a", "text");
  CFMStorage root("doc.cmp|", FM_RDWR, FMO_CHECKED), sub;
  CFMStream held("doc.cmp|s|t", kAnew, FMO_CHECKED);
  // Replacing the storage s by a stream would take the open stream t with it. Below, the same
  // object holds a, and the clash is tried the other way round.
  EXPECT_THROW(root.CopyElementTo("a", root, "s"), CFMError);
  EXPECT_TRUE(StreamExists("doc.cmp|s|t"));
  ASSERT_EQ(held.Open("doc.cmp|a", FM_READ, FMO_CHECKED), QEL_OK);
  EXPECT_EQ(root.CreateStorage("a", FM_RDWR, sub, FMO_CHECKED), FILE_ACCESS_ERR);
  EXPECT_EQ(Take(held), "text");
}

TEST_F(FileManager, AFolderIsCopiedIntoExistingSubfoldersAndNeverOverItself) {
  Put("a/b/x", "outer");
  Put("a/b/b/x", "inner");
  const CFMStorage source("a/b/", FM_READ, FMO_CHECKED);
  // Copying into a/ would put a/b/b/x at a/b/x, which is part of the source, so "inner" would
  // overwrite "outer" during the copy.
  EXPECT_EQ(CFMStorage("a/", FM_RDWR, FMO_CHECKED).CopyTo(source), FILE_ACCESS_ERR);
  CFMStorage target("copy/", kAnew, FMO_CHECKED);
  // CopyTo does not create the missing subfolder b. Once Put has made copy/b/, the same call
  // succeeds and replaces the old x in it.
  EXPECT_EQ(target.CopyTo(source), FILE_IO_ERR);
  Put("copy/b/x", "old");
  EXPECT_EQ(target.CopyTo(source), QEL_OK);
  EXPECT_EQ(Get("copy/x") + Get("copy/b/x"), "outerinner");
}

TEST_F(FileManager, FilesThatDifferInCaseAreTwoFiles) {
  CFMStreamExcp lower("a.cmp|s", kAnew | FM_SHARE_EXCLUSIVE, FMO_CHECKED);
  lower.Write("lower", 5);
  // This works while a.cmp is held exclusively, so holders of files are told apart by exact case,
  // unlike names inside a compound file.
  Put("A.cmp|s", "upper");
  lower.Close();
  EXPECT_EQ(Get("a.cmp|s") + Get("A.cmp|s"), "lowerupper");
}

TEST_F(FileManager, OtherProgramsAndWeChangeOneCompoundFile) {
  const std::string bytes = RandomBytes(5000);
  WriteFile("theirs", bytes);
  ASSERT_EQ(RunProgram({"gsf", "createole", "doc.cmp", "theirs"}).status, 0);
  const CFMStorage root("doc.cmp|", FM_RDWR, FMO_CHECKED);  // Closing a stream completes the file.
  EXPECT_EQ(CFMUtil::MoveStream("doc.cmp|pages|1.txt", "doc.cmp|theirs"), QEL_OK);
  // The last argument appends, so the stream grows from 5000 to 10000 bytes, the random block
  // twice over.
  EXPECT_EQ(CFMUtil::CopyStream("doc.cmp|pages|1.txt", "theirs", 0, true), QEL_OK);
  EXPECT_EQ(CFMUtil::RemoveStream("doc.cmp|.txt", false), QEL_OK);
  EXPECT_FALSE(StreamExists("doc.cmp|theirs"));
  const std::string judge = SourceFile("tests/platform/compound_judge.py");
  ASSERT_EQ(RunProgram({kPython, judge, "extract", "doc.cmp", "out"}).status, 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of random bytes.
  EXPECT_TRUE(ReadFile("out/pages/1.txt") == bytes + bytes);
  EXPECT_TRUE(RunProgram({"gsf", "cat", "doc.cmp", "pages/1.txt"}).output == bytes + bytes);
  EXPECT_TRUE(RunProgram({"7z", "x", "-so", "-tcompound", "doc.cmp"}).output == bytes + bytes);
}

TEST_F(FileManager, CopiesStayInsideOneCompoundFile) {
  Put("doc.cmp|a", "text");
  EXPECT_EQ(CFMUtil::CopyStream("doc.cmp|b", "doc.cmp|a", 0, false), QEL_OK);
  EXPECT_EQ(Get("doc.cmp|b"), "text");
}

TEST(Paths, AreSplitResolvedAndRelated) {
  char texts[7][32];
  char* const parts[] = {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]};
  const int sizes[] = {32, 32, 32, 32, 32, 32, 32};
  // The seven parts are drive, folder, name, extension, storage, stream name and stream extension.
  // The last dot starts an extension, so a.b.cmp gives a.b and .cmp, while the dot in the folder
  // doc.d does not count. A server with its share fills the drive's place.
  for (const auto& [path, expected] :
       {std::pair("|C:\\d\\a.b.cmp|s|t.x", "C:,\\d\\,a.b,.cmp,|s|,t,.x,"),
        {"\\\\srv\\share\\.txt", "\\\\srv,\\share\\,,.txt,,,,"},
        {"/srv/doc.d/a", ",/srv/doc.d/,a,,,,,"},
        {"*a|b", ",,,,a|,b,,"}}) {
    ASSERT_EQ(CFMUtil::SplitPath(path, parts, sizes), QEL_OK);
    std::string joined;
    for (const char* part : parts) (joined += part) += ',';
    EXPECT_EQ(joined, expected);
  }
  // Each row is checked in both directions. What follows the base's last separator is dropped
  // first: C:\a\b\c.txt counts as C:\a\b\, and ..\x\y.txt then leads to C:\a\x\y.txt. The folders
  // b and bc show that whole names are compared, not leading letters, and another drive leaves the
  // path full.
  const char* const ways[][3] = {{"C:\\a\\b\\c.txt", "..\\x\\y.txt", "C:\\a\\x\\y.txt"},
                                 {"C:\\a\\b\\c", "..\\bc\\d", "C:\\a\\bc\\d"},
                                 {"/srv/out/", "e\\f", "C:\\srv\\out\\e\\f"},
                                 {"C:\\a.cmp|s|t", "..|u", "C:\\a.cmp|u"},
                                 {"C:\\a", "D:\\x", "D:\\x"}};
  for (const auto& [base, relative, full] : ways) {
    ASSERT_EQ(CFMUtil::GetFullPathFromRelative(base, relative, texts[0], 32), QEL_OK);
    EXPECT_STREQ(texts[0], full);
    ASSERT_EQ(CFMUtil::GetRelativePath(base, full, texts[0], 32), QEL_OK);
    EXPECT_STREQ(texts[0], relative);
  }
  char16_t cut[4];
  EXPECT_EQ(CFMUtil::GetFullPathFromRelative(u"/srv", cut, 4), QEL_OK);
  EXPECT_EQ(std::u16string(cut), u"C:\\");
  EXPECT_EQ(CFMUtil::GetFullPathFromRelative(u"/srv", cut, 0), FILE_TOOLARGE_ERR);
}

}  // namespace
}  // namespace qel::test
