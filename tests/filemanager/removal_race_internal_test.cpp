#include <filesystem>
#include <string>

#include "filemanager/elements.h"
#include "platform/fault_injection.h"
#include "support/faults.h"
#include "support/process.h"

namespace qel::test {
namespace {

using platform::Call;

// Opens a file on cue, tells the result, and closes it on the next.
QEL_TEST_PEER(OpenOnCue) {
  InitFileManager(false);
  Say("ready");
  Hear();
  CFMStream stream;
  Say(std::to_string(stream.Open(args[0].c_str(), std::stoul(args[1]), FMO_CHECKED)));
  Hear();
  (void)stream.Close();
  QuitFileManager();
  return 0;
}

// The peer is told to open just before a call of the kind goes to the system, once `g_passed` such
// calls have gone.
Process* g_peer = nullptr;
Call g_cue = Call::kRemove;
int g_passed = 0;
std::string g_answer;

int OpenOnCue(Call call) {
  if (call != g_cue || g_passed-- > 0) return 0;
  platform::g_fault_hook = nullptr;
  g_peer->WriteLine("open");
  g_answer = g_peer->ReadLine();
  return 0;
}

// Counts the opens before the first removal.
int g_opens = 0;
bool g_removing = false;

int CountOpens(Call call) {
  g_removing = g_removing || call == Call::kRemove;
  if (call == Call::kOpen && !g_removing) ++g_opens;
  return 0;
}

struct Race {
  const char* what;
  Call cue;
  uint32_t peer_mode;
  _FM_ERROR (*operation)();
  const char* gone;           // Its file is no longer there.
  bool at_last_open = false;  // The cue is the last open before the removal.
};

_FM_ERROR OnFolder(auto operation) {
  try {
    CFMStorageExcp folder("d/", FM_RDWR, FMO_CHECKED);
    operation(folder);
    return QEL_OK;
  } catch (const CFMError& error) {
    return error.get_m_Id();
  }
}

constexpr uint32_t kExclusive = FM_RDWR | FM_SHARE_EXCLUSIVE;
constexpr uint32_t kDenyingReads = FM_RDWR | FM_SHARE_DENY_READ;

const Race kRaces[] = {
    {"remove", Call::kRemove, kExclusive, [] { return CFMUtil::RemoveStream("d/note.txt", false); },
     "d/note.txt"},
    {"remove the folder", Call::kRemove, kExclusive,
     [] { return CFMUtil::RemoveStorage("d/", false); }, "d/note.txt"},
    {"move", Call::kRemove, kExclusive,
     [] { return CFMUtil::MoveStream("moved.txt", "d/note.txt"); }, "d/note.txt"},
    {"move, once copied", Call::kOpen, kExclusive,
     [] { return CFMUtil::MoveStream("moved.txt", "d/note.txt"); }, "d/note.txt", true},
    {"rename", Call::kRename, kExclusive,
     [] { return OnFolder([](CFMStorageExcp& d) { d.RenameElement("note.txt", "new.txt"); }); },
     "d/note.txt"},
    {"replace by a copy", Call::kRename, kDenyingReads,
     [] {
       return OnFolder(
           [](CFMStorageExcp& d) { d.CopyTo(CFMStorageExcp("o/", FM_READ, FMO_CHECKED)); });
     },
     nullptr},
};

// The check that nobody holds a file against its removal lasts until the file is gone: a process
// that comes to hold it meanwhile is refused, and so loses nothing.
TEST_F(FileManager, WhoOpensAFileWhileItGoesIsRefused) {
  const auto build = [] {
    std::filesystem::remove_all("d");
    std::filesystem::remove("moved.txt");
    Put("d/note.txt", "note");
    Put("o/note.txt", "other");
  };
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.what);
    g_passed = 0;
    if (race.at_last_open) {
      build();
      g_opens = 0;
      g_removing = false;
      platform::g_fault_hook = CountOpens;
      (void)race.operation();
      platform::g_fault_hook = nullptr;
      g_passed = g_opens - 1;
    }
    build();
    Process peer(Peer("OpenOnCue", {"d/note.txt", std::to_string(race.peer_mode)}));
    ASSERT_EQ(peer.ReadLine(), "ready");
    g_peer = &peer;
    g_cue = race.cue;
    g_answer.clear();
    platform::g_fault_hook = OpenOnCue;
    const _FM_ERROR result = race.operation();
    platform::g_fault_hook = nullptr;
    EXPECT_EQ(result, QEL_OK);
    EXPECT_NE(g_answer, "") << "the cue never came";
    EXPECT_NE(g_answer, "0") << "the peer came to hold what went";
    if (race.gone != nullptr) {
      EXPECT_FALSE(std::filesystem::exists(race.gone));
    }
    peer.WriteLine("close");
    EXPECT_EQ(peer.Wait().status, 0);
  }
}

// Holds a file with the mode given until told otherwise.
QEL_TEST_PEER(HoldFile) {
  InitFileManager(false);
  CFMStream stream;
  Say(std::to_string(stream.Open(args[0].c_str(), FM_RDWR | FM_SHARE_EXCLUSIVE, FMO_CHECKED)));
  Hear();
  (void)stream.Close();
  QuitFileManager();
  return 0;
}

// Where the file cannot be opened to ask whether another process holds it, as when this process has
// no descriptor to spare, the answer comes all the same.
TEST_F(FileManager, AHeldFileStaysWhenItCannotBeOpenedToAsk) {
  Put("d/note.txt", "note");
  Process peer(Peer("HoldFile", {"d/note.txt"}));
  ASSERT_EQ(peer.ReadLine(), "0");
  for (const int error : {EMFILE, ENFILE, ENOMEM, EIO}) {
    for (int n = 1;; ++n) {
      FailNth fault(Call::kOpen, n, FailNth::kOnce, error);
      const _FM_ERROR result = CFMUtil::RemoveStream("d/note.txt", false);
      if (!fault.Stop()) break;
      EXPECT_NE(result, QEL_OK) << error << " at open " << n;
      ASSERT_TRUE(std::filesystem::exists("d/note.txt")) << error << " at open " << n;
    }
  }
  peer.WriteLine("close");
  EXPECT_EQ(peer.Wait().status, 0);
}

}  // namespace
}  // namespace qel::test
