#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "filemanager/elements.h"
#include "support/process.h"

namespace qel::test {
namespace {

constexpr uint32_t kHold = FM_RDWR | FM_SHARE_EXCLUSIVE;

// Where the elements of one back end live: a stream note.txt, and a storage pages with a stream
// 1.txt in it. Memory has no storages, so there pages|1.txt is just a name.
struct Place {
  const char* root;
  char separator;
  const char* file;  // The file system's name of what holds note.txt, and another hard link.
  const char* link;
  const char* other;  // A storage of the same kind with a note.txt of its own.
};

constexpr Place kFolder = {"d/", '/', "d/note.txt", "note.lnk", "o/"};
constexpr Place kCompound = {"c.cmp|", '|', "c.cmp", "hard.cmp", "o.cmp|"};
constexpr Place kMemory = {"*", '|', nullptr, nullptr, nullptr};

// A name of the element where a tilde stands for the place's separator; "@link" is another hard
// link of the file that holds note.txt, and "@compound" the compound file, for which a folder has
// note.txt itself.
struct At {
  std::string operator()(std::string_view name) const {
    if (name == "@compound") return place.file;
    if (name == "@link") return place.link;
    std::string path = place.root;
    for (const char c : name) path += c == '~' ? place.separator : c;
    return path;
  }

  const Place& place;
  CFMStorageExcp* root;  // Null where the place has no storage objects.
};

void Build(const Place& place) {
  const At at = {place, nullptr};
  if (place.file != nullptr) {
    for (const char* file : {"d", "o", "c.cmp", "hard.cmp", "note.lnk", "o.cmp"})
      std::filesystem::remove_all(file);
  } else {
    for (const char* name : {"note.txt", "pages~1.txt", "copy"})
      (void)CFMUtil::RemoveStream(at(name).c_str(), false);
  }
  Put(at("note.txt").c_str(), "note");
  Put(at("pages~1.txt").c_str(), "page");
  if (place.file == nullptr) return;
  std::filesystem::create_hard_link(place.file, place.link);
  Put((place.other + std::string("note.txt")).c_str(), "other");
}

// The elements that are there, of those that a case may leave.
std::string Survey(const Place& place) {
  const At at = {place, nullptr};
  std::string found;
  for (const char* name :
       {"note.txt", "pages~", "pages~1.txt", "renamed~", "renamed~1.txt", "copy"}) {
    bool exists = false;
    const std::string path = at(name);
    const _FM_ERROR result = path.ends_with(place.separator)
                                 ? CFMUtil::IsExistingStorage(path.c_str(), exists)
                                 : CFMUtil::IsExistingStream(path.c_str(), exists);
    if (result == QEL_OK && exists) (found += found.empty() ? "" : " ") += name;
  }
  return found;
}

// Empty where it cannot be read.
std::string Content(const std::string& path) {
  CFMStream stream;
  if (stream.Open(path.c_str(), FM_READ, FMO_CHECKED) != QEL_OK) return "";
  std::string bytes(64, 0);
  bytes.resize(stream.CFMStreamExcp::Read(bytes.data(), bytes.size()));
  return bytes;
}

constexpr char kWhole[] = "note.txt pages~ pages~1.txt";

enum Operation {
  // By path, where `name` is the target of a copy or a move.
  kRemoveStream,
  kRemoveStorage,
  kCopyStream,
  kMoveStream,
  // On an object that has the place's root storage open.
  kRemoveElement,
  kRenameElement,
  kMoveElementTo,
  kCopyElementTo,
  kCopyTo,  // The other storage's content into this one.
};

struct Case {
  Operation operation;
  const char* name;
  const char* source;  // Or the new name.
  _FM_ERROR result;    // With nothing open.
  const char* after;   // What is there then; memory never has "pages~".
  bool needs_storages = false;
};

const Case kCases[] = {
    // A name that resolves to a storage is no stream's, however it ends.
    {kRemoveStream, "pages~.", "", FILE_ACCESS_ERR, kWhole},
    {kRemoveStream, ".", "", FILE_ACCESS_ERR, kWhole},
    {kRemoveStream, "pages~..", "", FILE_ACCESS_ERR, kWhole},
    {kRemoveStream, "pages~1.txt~.", "", FILE_ACCESS_ERR, kWhole},
    {kMoveStream, "pages~..", "note.txt", FILE_ACCESS_ERR, kWhole},
    // Other spellings of the elements themselves, and other names of their files.
    {kRemoveStream, "pages~.~1.txt", "", QEL_OK, "note.txt pages~"},
    {kRemoveStream, "pages~~1.txt", "", QEL_OK, "note.txt pages~"},
    {kRemoveStream, "note.txt", "", QEL_OK, "pages~ pages~1.txt"},
    {kCopyStream, "copy", "pages~.~1.txt", QEL_OK, "note.txt pages~ pages~1.txt copy"},
    {kRemoveStorage, "pages~~", "", QEL_OK, "note.txt", true},
    {kRemoveStorage, "pages~.~", "", QEL_OK, "note.txt", true},
    {kRemoveStream, "@link", "", QEL_OK, kWhole, true},
    {kRemoveStream, "@compound", "", QEL_OK, "", true},
    // Within a storage object a child has one name, which may end in a separator.
    {kRemoveElement, "pages~", "", QEL_OK, "note.txt"},
    {kRemoveElement, "pages~~", "", QEL_OK, "note.txt"},
    {kRenameElement, "pages~", "renamed", QEL_OK, "note.txt renamed~ renamed~1.txt"},
    // A name of its own is no new name.
    {kRenameElement, "note.txt", "note.txt", FILE_ALREADYEXIST_ERR, kWhole},
    {kRenameElement, "pages~", "pages", FILE_ALREADYEXIST_ERR, kWhole},
    {kMoveElementTo, "note.txt", "note.txt", FILE_ALREADYEXIST_ERR, kWhole},
    {kCopyTo, "", "", QEL_OK, kWhole},
    {kRemoveElement, ".", "", FILE_SYNTAX_ERR, kWhole},
    {kRemoveElement, "..", "", FILE_SYNTAX_ERR, kWhole},
    {kRemoveElement, "pages|1.txt", "", FILE_SYNTAX_ERR, kWhole},
    {kRenameElement, "note.txt", ".", FILE_SYNTAX_ERR, kWhole},
    {kRenameElement, "note.txt", "..", FILE_SYNTAX_ERR, kWhole},
    {kRenameElement, "note.txt", "a|b", FILE_SYNTAX_ERR, kWhole},
    {kRenameElement, "note.txt", "pages|x", FILE_SYNTAX_ERR, kWhole},
    {kRenameElement, ".", "x", FILE_SYNTAX_ERR, kWhole},
    {kMoveElementTo, "note.txt", "..", FILE_SYNTAX_ERR, kWhole},
    {kCopyElementTo, "note.txt", ".", FILE_SYNTAX_ERR, kWhole},
    {kCopyElementTo, "note.txt", "pages|x", FILE_SYNTAX_ERR, kWhole},
};

bool OnRootStorage(const Case& c) { return c.operation >= kRemoveElement; }

_FM_ERROR Attempt(const Case& c, const At& at) {
  const std::string name = at(c.name);
  const std::string source = at(c.source);
  // A child's name, with the place's separator for a tilde.
  const size_t root_size = std::string_view(at.place.root).size();
  const std::string child = OnRootStorage(c) ? name.substr(root_size) : "";
  const std::string new_child = OnRootStorage(c) ? source.substr(root_size) : "";
  CFMStorageExcp* const root = at.root;
  switch (c.operation) {
    case kRemoveStream:
      return CFMUtil::RemoveStream(name.c_str(), false);
    case kRemoveStorage:
      return CFMUtil::RemoveStorage(name.c_str(), false);
    case kCopyStream:
      return CFMUtil::CopyStream(name.c_str(), source.c_str(), 0, false);
    case kMoveStream:
      return CFMUtil::MoveStream(name.c_str(), source.c_str());
    case kRemoveElement:
      return Caught([&] { root->RemoveElement(child.c_str(), false); });
    case kRenameElement:
      return Caught([&] { root->RenameElement(child.c_str(), new_child.c_str()); });
    case kMoveElementTo:
      return Caught([&] { root->MoveElementTo(child.c_str(), *root, new_child.c_str()); });
    case kCopyElementTo:
      return Caught([&] { root->CopyElementTo(child.c_str(), *root, new_child.c_str()); });
    case kCopyTo:
      return Caught([&] { root->CopyTo(CFMStorageExcp(at.place.other, FM_READ, FMO_CHECKED)); });
  }
  return FILE_ERR;
}

std::string Expected(const Place& place, std::string after) {
  if (place.file == nullptr) {
    if (const size_t at = after.find("pages~ "); at != std::string::npos) after.erase(at, 7);
    if (after.ends_with("pages~")) after.resize(after.size() - std::min<size_t>(after.size(), 7));
  }
  return after;
}

// Holds note.txt and pages~1.txt of the place given, until the test asks for one more byte each.
QEL_TEST_PEER(HoldBoth) {
  InitFileManager(false);
  const At at = {args[0] == "d/" ? kFolder : kCompound, nullptr};
  {
    CFMStreamExcp note(at("note.txt").c_str(), kHold, FMO_CHECKED);
    CFMStreamExcp page(at("pages~1.txt").c_str(), kHold, FMO_CHECKED);
    Say("held");
    Hear();
    for (CFMStreamExcp* stream : {&note, &page}) {
      stream->Seek(0, STREAM_SEEK_END);
      stream->Write("+", 1);
      stream->Close();
    }
  }
  QuitFileManager();
  Say("done");
  return 0;
}

TEST_F(FileManager, AnElementMeetsOneCheckByEverySpellingInEveryProcess) {
  for (const Place* place : {&kFolder, &kCompound, &kMemory}) {
    for (const Case& c : kCases) {
      const bool has_storages = place->file != nullptr;
      const bool on_root = OnRootStorage(c);
      if ((on_root || c.needs_storages) && !has_storages) continue;
      if (c.name == std::string_view("@compound") && place != &kCompound) continue;
      SCOPED_TRACE(std::string(place->root) + ' ' + std::to_string(c.operation) + ' ' + c.name +
                   ' ' + c.source);

      // Nothing open.
      Build(*place);
      {
        std::optional<CFMStorageExcp> root;
        if (on_root) root.emplace(place->root, FM_RDWR, FMO_CHECKED);
        EXPECT_EQ(Attempt(c, At{*place, root ? &*root : nullptr}), c.result);
      }
      EXPECT_EQ(Survey(*place), Expected(*place, c.after));

      // Held here, or in another process, which go on writing afterwards.
      for (const bool here : {true, false}) {
        if (!here && !has_storages) continue;
        SCOPED_TRACE(here ? "held here" : "held by another process");
        Build(*place);
        const At at = {*place, nullptr};
        std::unique_ptr<Process> peer;
        std::optional<CFMStreamExcp> note, page;
        if (here) {
          note.emplace(at("note.txt").c_str(), kHold, FMO_CHECKED);
          page.emplace(at("pages~1.txt").c_str(), kHold, FMO_CHECKED);
        } else {
          peer = std::make_unique<Process>(Peer("HoldBoth", {place->root}));
          ASSERT_EQ(peer->ReadLine(), "held");
        }
        {
          // A compound file that another process holds cannot be opened here at all.
          std::optional<CFMStorageExcp> root;
          if (on_root && (here || place == &kFolder))
            root.emplace(place->root, FM_RDWR, FMO_CHECKED);
          if (!on_root || root) {
            EXPECT_NE(Attempt(c, At{*place, root ? &*root : nullptr}), QEL_OK);
          }
        }
        if (here) {
          for (CFMStreamExcp* stream : {&*note, &*page}) {
            EXPECT_EQ(Caught([&] {
                        stream->Seek(0, STREAM_SEEK_END);
                        stream->Write("+", 1);
                        stream->Close();
                      }),
                      QEL_OK);
          }
        } else {
          peer->WriteLine("write");
          EXPECT_EQ(peer->ReadLine(), "done");
          EXPECT_EQ(peer->Wait().status, 0);
        }
        EXPECT_EQ(Survey(*place), Expected(*place, kWhole));
        EXPECT_EQ(Content(at("note.txt")), "note+");
        EXPECT_EQ(Content(at("pages~1.txt")), "page+");
      }
    }
  }
}

QEL_TEST_PEER(ReadDenyingWrites) {
  InitFileManager(false);
  CFMStreamExcp stream(args[0].c_str(), FM_READ | FM_SHARE_DENY_WRITE, FMO_CHECKED);
  Say("held");
  Hear();
  return 0;
}

// A reader elsewhere that denies writing admits a copy, but keeps the file where it is.
TEST_F(FileManager, AMoveLeavesNoCopyOfASourceThatAnotherProcessKeeps) {
  Put("d/note.txt", "note");
  Process reader(Peer("ReadDenyingWrites", {"d/note.txt"}));
  ASSERT_EQ(reader.ReadLine(), "held");
  EXPECT_EQ(CFMUtil::MoveStream("copy", "d/note.txt"), FILE_ACCESS_ERR);
  EXPECT_FALSE(StreamExists("copy"));
  EXPECT_EQ(CFMUtil::CopyStream("copy", "d/note.txt", 0, false), QEL_OK);
  EXPECT_EQ(Get("d/note.txt"), "note");
}

// Such a name counts as a storage's by its form, but a stream utility takes it for a stream's.
TEST_F(FileManager, AStreamNameThatIsAllExtensionRemovesNoStorage) {
  for (const std::string storage : {"d/.profile/", "c.cmp|.profile|"}) {
    Put((storage + "x").c_str(), "text");
    EXPECT_EQ(CFMUtil::RemoveStream(storage.substr(0, storage.size() - 1).c_str(), false),
              FILE_ACCESS_ERR);
    EXPECT_EQ(Get((storage + "x").c_str()), "text");
  }
}

constexpr uid_t kNobody = 65534;

// Holds a file that is made its own and unreadable to others, as another user.
QEL_TEST_PEER(HoldAsAnotherUser) {
  InitFileManager(false);
  std::filesystem::permissions(
      args[0], std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (chown(args[0].c_str(), kNobody, kNobody) != 0) return 2;
  {
    CFMStreamExcp stream(args[0].c_str(), kHold, FMO_CHECKED);
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
      return 2;
    Say("held");
    Hear();
    stream.Seek(0, STREAM_SEEK_END);
    stream.Write("+", 1);
    stream.Seek(0, STREAM_SEEK_SET);
    Say(Take(stream));
  }
  QuitFileManager();
  return 0;
}

// Our process may not read the file, but what another user holds stays all the same.
TEST_F(FileManager, AFileThatAnotherUserHoldsStaysThoughWeCannotReadIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  Put("d/note.txt", "note");
  Put("o/note.txt", "other");
  Process peer(Peer("HoldAsAnotherUser", {"d/note.txt"}));
  ASSERT_EQ(peer.ReadLine(), "held");
  ASSERT_TRUE(DropFilePermissionOverrides());
  EXPECT_EQ(CFMUtil::RemoveStream("d/note.txt", false), FILE_ACCESS_ERR);
  EXPECT_EQ(CFMUtil::RemoveStorage("d/", false), FILE_ACCESS_ERR);
  EXPECT_EQ(CFMUtil::MoveStream("moved.txt", "d/note.txt"), FILE_ACCESS_ERR);
  EXPECT_EQ(Caught([] {
              CFMStorageExcp("d/", FM_RDWR, FMO_CHECKED).RenameElement("note.txt", "new.txt");
            }),
            FILE_ACCESS_ERR);
  EXPECT_EQ(Caught([] {
              CFMStorageExcp("d/", FM_RDWR, FMO_CHECKED)
                  .CopyTo(CFMStorageExcp("o/", FM_READ, FMO_CHECKED));
            }),
            FILE_ACCESS_ERR);
  EXPECT_TRUE(StreamExists("d/note.txt"));
  EXPECT_FALSE(StreamExists("moved.txt"));
  peer.WriteLine("write");
  EXPECT_EQ(peer.ReadLine(), "note+");
  EXPECT_EQ(peer.Wait().status, 0);
}

// Whether the process waits for a reader of a pipe to come.
bool AwaitsReader(int pid) {
  std::string waiting;
  std::ifstream(("/proc/" + std::to_string(pid) + "/wchan").c_str()) >> waiting;
  return waiting == "wait_for_partner" || waiting == "fifo_open";
}

// Only a file has share modes to ask about, and a pipe would take the question for a reader.
TEST_F(FileManager, RemovingAPipeDisturbsNoWriterOfIt) {
  std::filesystem::create_directory("f");
  ASSERT_EQ(mkfifo("f/pipe", 0600), 0);
  Process writer({"/bin/sh", "-c", "echo line > f/pipe && echo wrote"});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AwaitsReader(writer.pid()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(AwaitsReader(writer.pid()));
  EXPECT_EQ(CFMUtil::RemoveStream("f/pipe", false), QEL_OK);
  EXPECT_EQ(CFMUtil::RemoveStorage("f/", false), QEL_OK);
  EXPECT_FALSE(std::filesystem::exists("f"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(AwaitsReader(writer.pid()));
  writer.Kill();
}

// The names in a storage in their order, each storage's with a bar.
std::string Listed(CFMStorageExcp& storage) {
  std::vector<std::string> names;
  char name[64];
  uint16_t type = 0;
  bool found = false;
  for (storage.EnumFirstElement("*.*", name, sizeof name, type, found); found;
       storage.EnumNextElement(name, sizeof name, type, found)) {
    names.push_back(std::string(name) + ((type & FM_TYPE_STORAGE) != 0 ? "|" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& one : names) (all += all.empty() ? "" : " ") += one;
  return all;
}

// A child's final separators tell that it is a storage; they are no part of its name.
TEST_F(FileManager, AChildIsOpenedAndCreatedByOneNameHoweverItEnds) {
  for (const Place* place : {&kFolder, &kCompound}) {
    SCOPED_TRACE(place->root);
    const std::string bar(1, place->separator);
    Build(*place);
    CFMStorageExcp root(place->root, FM_RDWR, FMO_CHECKED);
    CFMStorageExcp storage;
    CFMStreamExcp stream;
    for (const std::string& name : {"pages" + bar, "pages" + bar + bar}) {
      EXPECT_EQ(Caught([&] {
                  root.OpenStorage(name.c_str(), FM_READ, storage, FMO_CHECKED);
                  storage.Close();
                }),
                QEL_OK)
          << name;
    }
    EXPECT_EQ(Caught([&] {
                root.CreateStorage(("new" + bar).c_str(), FM_RDWR, storage, FMO_CHECKED);
                storage.Close();
              }),
              QEL_OK);
    EXPECT_EQ(
        Caught([&] { root.CreateStream(("copy" + bar).c_str(), FM_RDWR, stream, FMO_CHECKED); }),
        FILE_ACCESS_ERR);
    EXPECT_EQ(
        Caught([&] { root.OpenStream(("note.txt" + bar).c_str(), FM_READ, stream, FMO_CHECKED); }),
        FILE_ACCESS_ERR);
    EXPECT_EQ(Listed(root), "new| note.txt pages|");
  }
}

// Inside a compound file a storage made anew replaces its namesake with all in it, so never while
// something in it is open, by whichever spelling.
TEST_F(FileManager, NoCompoundStorageIsMadeAnewWhileSomethingInItIsOpen) {
  Build(kCompound);
  CFMStreamExcp page("c.cmp|pages|1.txt", kHold, FMO_CHECKED);
  {
    CFMStorageExcp root("c.cmp|", FM_RDWR, FMO_CHECKED);
    for (const char* name : {"pages", "pages|", "PAGES"}) {
      CFMStorageExcp storage;
      EXPECT_EQ(Caught([&] { root.CreateStorage(name, FM_RDWR, storage, FMO_CHECKED); }),
                FILE_ACCESS_ERR)
          << name;
    }
  }
  for (const char* path : {"c.cmp|pages|", "c.cmp|x|..|pages|"}) {
    EXPECT_EQ(CFMStorage().Open(path, FM_RDWR | FM_CREATE, FMO_CHECKED), FILE_ACCESS_ERR) << path;
  }
  EXPECT_EQ(Caught([&] {
              page.Seek(0, STREAM_SEEK_END);
              page.Write("+", 1);
              page.Close();
            }),
            QEL_OK);
  EXPECT_EQ(Content("c.cmp|pages|1.txt"), "page+");
}

}  // namespace
}  // namespace qel::test
