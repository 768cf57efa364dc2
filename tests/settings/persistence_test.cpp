/*
 * Checks that settings keep their values, defaults, clones, links and secrets when they are saved
 * to a file or a registry key and loaded again. A test declares settings, changes them, saves the
 * tree and then loads it back, either in its own process or in a peer that it starts with
 * RunProgram. A peer begins with an empty process, so it must call RmInitSettingsCollection before
 * it declares or loads anything, and it reports through its exit status. Tests and peers meet at
 * the key kKey and at files in the scratch folder, so the save must be finished before the peer
 * starts.
 */
#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cstring>

#include "settings/settings_support.h"
#include "support/process.h"
#include "support/recording_log.h"

namespace qel::test {
namespace {

using SettingsPersistence = WithCollections;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr char kKey[] = "Software\\Test\\Settings";
constexpr char kSecret[] = "open sesame";
// Holds what a line-based text format could lose: blanks at both ends, a line break, the
// separators = : *, a lone surrogate, and a backslash followed by u0041, which must not come back
// as the letter A.
constexpr char16_t kWide[] = u" é€😀\xD800\r\n= : * \\u0041 ";
constexpr double kDoubles[] = {-DBL_MAX, DBL_TRUE_MIN, -1.23456789012345e-100};
constexpr int kInts[] = {INT_MIN, 0, 1, INT_MAX};

// Gives 1023 characters that cover the values 1 to 255 and leave out 0, which would end the text
// early in c_str(). The remainder wraps: 254 gives 255, 255 gives 1, and 256 gives 2.
std::string EveryByte() {
  std::string text;
  for (int byte = 1; byte < 1024; ++byte) text += static_cast<char>(byte % 255 + 1);
  return text;
}

// Constructing this declares the whole set of names, so a temporary Declared() is enough to
// declare them in a process. Members are initialised in the order written: bits must stay above
// enums and set, which take its address.
struct Declared {
  const CEnumType bits{kBits, nullptr};
  CIntSetting number{"M.Number", 0, 1};
  CBoolSetting truth{"M.Truth", GLOBAL, false};
  CDoubleSetting real{"M.Real", 0, 1};
  CStringSetting bytes{"M.Bytes", 0, "x"};
  CStringSetting empty{"M.Empty", 0, "x"};
  CUStringSetting wide{"M.Wide", 0, u"x"};
  CStringSetting secret{"M.Secret", ENCRYPT, "x"};
  CStringSetting empty_secret{"M.EmptySecret", ENCRYPT, "x"};
  CIntArraySetting ints{5, "M.Ints", 0, 4};
  CIntArraySetting enums{5, "M.Enums", 0, 4, &bits, false, true};
  CIntArraySetting truths{0, "M.Truths", 0, 2, &et_BOOL};
  CIntArraySetting set{1, "M.Set", 0, 4, &bits, true, true};
  CDoubleArraySetting reals{1.0, "M.Reals", 0, 3};
  CBaseSettingData* mode = CreateEnumSetting("M.Mode", 0, kBits, 0);
  CStringSetting link{"Link", SLINK, ""};
  // Reached through Link: once link holds "A", this name stands for A.Number and reads 11, not its
  // own default 0.
  CIntSetting through{"Link.Number", ASREFERENCE, 0};
};

// Expects freshly declared settings, since the clones are made before the values of M change.
// ExpectEverything relies on that order: the clones still show the defaults of M where they were
// not set themselves.
void ChangeEverything(Declared& m) {
  // One clone is saved before its origin, and one after.
  Node("M")->Cloning("A");
  Node("M")->Cloning("Z");
  SetText("A.Number", "11");
  SetText("Z.Secret", kSecret);
  SetText("Undeclared", "later");
  m.number = INT_MIN;
  m.truth = true;
  m.real = DBL_MAX;
  m.bytes = EveryByte().c_str();
  m.empty = m.empty_secret = "";
  m.wide = kWide;
  m.secret = kSecret;
  m.ints = m.enums = kInts;
  m.truths->SetValAt(1, 1);
  m.set->SetValAt(2, 0);
  m.reals = kDoubles;
  m.mode->SetValueAsString("A|C+16");
  m.link = "A";
}

// The counterpart of ChangeEverything; a value changed in one must be changed in the other. Arrays
// are compared byte by byte, so a double that lost its last bit on the way through text would
// fail.
void ExpectEverything(const Declared& m) {
  EXPECT_EQ(m.number, INT_MIN);
  EXPECT_TRUE(m.truth);
  EXPECT_EQ(m.real, DBL_MAX);
  EXPECT_EQ(static_cast<const char*>(m.bytes), EveryByte());
  EXPECT_STREQ(m.empty, "");
  EXPECT_STREQ(m.empty_secret, "");
  EXPECT_TRUE(std::u16string(m.wide) == kWide);
  EXPECT_STREQ(m.secret, kSecret);
  EXPECT_EQ(std::memcmp(m.ints, kInts, sizeof kInts), 0);
  EXPECT_EQ(std::memcmp(m.enums, kInts, sizeof kInts), 0);
  EXPECT_EQ(std::memcmp(m.reals, kDoubles, sizeof kDoubles), 0);
  EXPECT_EQ(TextOf("M.Truths"), "FALSE,TRUE");
  EXPECT_EQ(TextOf("M.Set"), "NONE,A,3");
  // The text of an enum is built anew from its value, so the flags set as A|C+16 read back in
  // another order, as C|A+16.
  EXPECT_EQ(TextOf("M.Mode"), "C|A+16");
  EXPECT_EQ(m.through, 11);
  EXPECT_EQ(Node("A")->GetCloneOrigin(), Node("M"));
  EXPECT_EQ(Node("Z.Real")->GetCloneOrigin(), Node("M.Real"));
  // Two texts joined: Z.Number and A.Real each still have the default 1, giving "1" + "1". A clone
  // that followed its origin would show INT_MIN or DBL_MAX here.
  EXPECT_EQ(TextOf("Z.Number") + TextOf("A.Real"), "11");
  EXPECT_STREQ(CStringSetting("Z.Secret", 0, ""), kSecret);
  EXPECT_STREQ(CStringSetting("Undeclared", 0, ""), "later");
}

// Takes the medium, "full" or "part", and "declared" or "pending". The results differ by medium
// and by kind of save, 1 or 0 for a file and 0 or -1 for the registry, yet in all four cases no
// error is left behind and the values must be there.
QEL_TEST_PEER(load_settings) {
  const bool full = args[1] == "full";
  RmInitSettingsCollection();
  // With "pending" nothing is declared yet, so the loaded values have to wait in the collection
  // until the Declared() further down claims them.
  if (args[2] == "declared") Declared();
  if (args[0] == "file") {
    EXPECT_EQ(StsManRoot->LoadSubtree("all.sts", nullptr), full ? 0 : 1);
  } else {
    EXPECT_EQ(StsManRoot->LoadSubtreeFromReg(HKEY_CURRENT_USER, kKey), full ? -1 : 0);
  }
  EXPECT_EQ(TakeLastError(), QEL_OK);
  ExpectEverything(Declared());
  return 0;
}

// Runs eight peers: two kinds of save, times two media, times two moments of declaring. The second
// round overwrites the partial save with the full one.
TEST_F(SettingsPersistence, EverythingReachesAnotherProcess) {
  Declared declared;
  ChangeEverything(declared);
  for (const bool full : {false, true}) {
    ASSERT_EQ(StsManRoot->SaveSubtree("all.sts", full, false), 1);
    ASSERT_EQ(StsManRoot->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, full, false), 1);
    for (const char* medium : {"file", "registry"}) {
      for (const char* when : {"declared", "pending"}) {
        const Outcome peer =
            RunProgram(Peer("load_settings", {medium, full ? "full" : "part", when}));
        EXPECT_EQ(peer.status, 0) << medium << full << when << '\n' << peer.output;
      }
    }
  }
  // The walk reaches the registry as well as all.sts, because the values of a key are kept in
  // files under the scratch folder.
  for (const auto& file : std::filesystem::recursive_directory_iterator(ScratchRoot())) {
    if (!file.is_regular_file()) continue;
    EXPECT_THAT(ReadFile(file), Not(HasSubstr("sesame"))) << file;
  }
}

// Link is given its target while Z does not exist yet. The name must be looked up on use, not on
// loading, so that Link.X finds Z.X and gives 2.
TEST_F(SettingsPersistence, LinkMayBeSavedBeforeTheCloneThatItNames) {
  CIntSetting("M.X", 0, 1);
  const CStringSetting link("Link", SLINK, "");
  EXPECT_EQ(LoadText("Link = Z\nZ : M * \nZ.x : M.X = 2\n"), 1);
  EXPECT_EQ(TextOf("Link.X"), "2");
}

TEST_F(SettingsPersistence, WhatASaveWrites) {
  // The temporary ends with the statement, but the setting stays in the collection with its value
  // 2, as the saves below show.
  CIntSetting("S.Changed", 0, 1) = 2;
  CIntSetting("S.Hidden", HIDDEN, 1);
  // Changed from its default, and still absent from both the partial and the full text.
  CIntSetting("S.Never", DONTSAVE, 1) = 2;
  CIntSetting("S.Plain.X", 0, 1);
  // The line break in the value has to be written as an escape. Written raw, the rest of the value
  // would load as a line of its own and set S.Changed to 3.
  SetText("S.Text", "two\r\nS.Changed = 3");
  Node("S.Plain")->Cloning("Twin");
  const std::string part =
      ";PART\r\nS.Changed = 2\r\nS.Text = two\\r\\nS.Changed = 3\r\nS.Twin : S.Plain * \r\n";
  EXPECT_EQ(SavedText("S"), part);
  EXPECT_EQ(SavedText("S", true),
            ";FULL\r\nS.Changed = 2\r\nS.Plain.X = 1\r\nS.Text = two\\r\\nS.Changed = 3\r\n"
            "S.Twin : S.Plain * \r\nS.Twin.x : S.Plain.X = 1\r\n");

  // Has no line break at its end. Appending must add one first, or the saved header would become
  // part of the value of A.
  WriteFile("edited.sts", "A = 1");
  for (const char* name : {"edited.sts", "new.sts", "*memory"}) {
    EXPECT_EQ(Node("S")->SaveSubtree(name, false, true), 1);
  }
  EXPECT_EQ(ReadFile("edited.sts"), "A = 1\r\n" + part);
  EXPECT_EQ(ReadFile("new.sts"), part);
  EXPECT_EQ(StsManRoot->LoadSubtree("*memory", nullptr), 1);
  EXPECT_EQ(Node("S")->SaveSubtree("missing/file.sts", false, false), 0);

  RecordingLog log(kKernelApiModule);
  // Without a file name the save goes to the log, one message per line, each led by a bar.
  EXPECT_EQ(Node("S.Changed")->SaveSubtree(nullptr, false, false), 1);
  EXPECT_THAT(log.TakeTexts(), ElementsAre("|;PART", "|S.Changed = 2"));
}

TEST_F(SettingsPersistence, FileSyntax) {
  constexpr QELERR kBad = STSMN_INVALIDFILE_ERR;
  // A row gives the file text, what V holds afterwards and the error left. A bad line makes the
  // load return 0 but does not stop it: in most bad rows V is still set by a good line before or
  // after. A blank after = is dropped when another stands before it, so "V =  a" and "V= a" both
  // give " a".
  const struct {
    std::string file;
    const char* value;  // Of "V" afterwards.
    QELERR error = QEL_OK;
  } cases[] = {
      {"\xEF\xBB\xBF; V = 1\r\n\tv=2", "2"},
      {"V =  a = b ; c \n", " a = b ; c "},
      {"V= a", " a"},
      {"V * 1", ""},
      {"stray words\nV = 1\nlast words", "1"},
      {":mod_x:V = 1", "1"},
      {":thr_x: V = 1", ""},
      {":thr_x\nV = 1", "1", kBad},
      {":glb::V = 1", "1", kBad},
      {":what:X = 1\nV = 2", "2", kBad},
      {"V = 1\n:int", "1", kBad},
      {"V = 1\nX : Y", "1", kBad},
      {"X : X.Y = 1\nX.Y.Z : X = 1\n: : *\nV = 1", "1", kBad},
      {std::string(100'000, '.') + " = 1", "", kBad},
  };
  CStringSetting value("V", 0, "");
  for (const auto& [file, expected, error] : cases) {
    SCOPED_TRACE(file.substr(0, 40));
    // Cleared for each row, so that a value left by the row before cannot pass for a loaded one.
    value = "";
    EXPECT_EQ(LoadText(file), error == QEL_OK ? 1 : 0);
    EXPECT_EQ(TakeLastError(), error);
    EXPECT_STREQ(value, expected);
  }
  EXPECT_EQ(StsManRoot->LoadSubtree("missing.sts", nullptr), 0);
  EXPECT_EQ(TakeLastError(), FILE_NOTFOUND_ERR);
}

TEST_F(SettingsPersistence, ClonesOfClonesCannotTakeAllMemory) {
  // Every node repeats the long name above it, so few of them reach the limit.
  const std::string top = std::string(30'000, 'x') + '.';
  // The loop cuts "a." off the end each time, so what follows top must be made of such pairs or
  // path would never equal top. Going from the innermost node outwards, each b copies an a that
  // already holds the earlier copies: the copied trees have 2, 5, 11, 23 nodes and so on.
  std::string path = top + "a.a.a.a.a.a.a.a.a.a.a.a.a.a.";
  std::string file = path + "x = 1\n";
  while (path != top) {
    path.resize(path.size() - 2);
    file += path + "b : " + path + "a * \n";
  }
  EXPECT_EQ(LoadText(file), 0);
  EXPECT_EQ(TakeLastError(), STSMN_INVALIDFILE_ERR);
  // Inner clones made before the limit stay, the outermost is refused, and the collection can
  // still load afterwards.
  EXPECT_NE(Node((top + "a.a.a.a.b").c_str()), nullptr);
  EXPECT_EQ(Node((top + "b").c_str()), nullptr);
  EXPECT_EQ(LoadText("Next = 1"), 1);
}

// Lives outside the test because the callbacks that fill it capture nothing.
std::vector<std::string> g_heard;

TEST_F(SettingsPersistence, DirectivesCallbackAndHook) {
  const auto listen = [](int kind, const char* name, const char* value) {
    g_heard.push_back(std::to_string(kind) + name + "/" + (value != nullptr ? value : "null"));
  };
  EXPECT_EQ(
      LoadText(":glb::int::def:I = 7x\n:str: S = a\\tb\n:glb:P = 8\n:thr_low: T = 3\n", listen), 1);
  EXPECT_THAT(g_heard, ElementsAre("0low/null", "1T/3"));
  // Threshold lines go to the listener and create no setting.
  EXPECT_EQ(Node("T"), nullptr);
  const CIntSetting number("I", 0, 0);
  // The text 7x is read as 7. The def directive made 7 the default too, and declaring the setting
  // later with 0 does not replace it.
  EXPECT_EQ(std::tuple(+number, number->GetDefault(), number->GetFlags()), std::tuple(7, 7, 12));
  const CStringSetting text("S", 0, "unused");
  EXPECT_STREQ(text, "a\tb");
  EXPECT_STREQ(text->GetDefault(), "");
  EXPECT_EQ(CIntSetting("P", GLOBAL, 0), 8);

  CStringSetting("APIMore.Output.TextFormat", 0, "");
  SetApiMOutputFormatFunc([](int sid, const char* format) {
    g_heard = {std::to_string(sid) + format};
    return API_PARAMETER_ERR;
  });
  // Makes the new collection current until the test ends. The hook gets that collection's number,
  // 1, and the error it returns makes the load fail.
  const CSIDSwitch in(RmCreateSettingsCollection(0));
  EXPECT_EQ(LoadText("apimore.output.textformat = Rtf"), 0);
  EXPECT_EQ(TakeLastError(), API_PARAMETER_ERR);
  EXPECT_THAT(g_heard, ElementsAre("1Rtf"));

  sts_LogLoad = 2;
  testing::internal::CaptureStdout();
  LoadText("I = 1\nNew = 1\nNode * \n:thr: T = 1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Settings loaded from the file 'loaded.sts'\nSetting 'I' loaded\n"
            "Setting 'New' created\nNode 'Node' created\nThreshold 'T' loaded\n");
}

TEST_F(SettingsPersistence, RegistryResults) {
  const auto load = [] { return StsManRoot->LoadSubtreeFromReg(HKEY_CURRENT_USER, kKey); };
  EXPECT_EQ(load(), 1);

  CIntSetting kept("R.Kept", 0, 0);
  kept = 1;
  SetText("Bad", "abc");
  ASSERT_EQ(Node("R")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, false), 1);
  // The last argument appends, so the key now holds both R.Kept and Bad. Bad is then declared as a
  // number, which "abc" is not: the load reports -2 but still restores R.Kept. The later save
  // without appending drops Bad, and the load gives 0.
  ASSERT_EQ(Node("Bad")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, true), 1);
  CIntSetting("Bad", 0, 0);
  kept = 0;
  EXPECT_EQ(load(), -2);
  EXPECT_EQ(kept, 1);

  ASSERT_EQ(Node("R")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, false), 1);
  EXPECT_EQ(load(), 0);
}

// A pipe tells no size, and is read to its end.
TEST_F(SettingsPersistence, AFileThatTellsNoSizeIsLoadedToItsEnd) {
  ASSERT_EQ(mkfifo("pipe.sts", 0600), 0);
  CIntSetting number("P.Number", 0, 0);
  // Must be started before the load and run beside it: opening a pipe for reading waits until
  // someone opens it for writing.
  Process writer({"/bin/sh", "-c", "printf 'P.Number = 5\\r\\n' > pipe.sts"});
  EXPECT_EQ(StsManRoot->LoadSubtree("pipe.sts", nullptr), 1);
  EXPECT_EQ(writer.Wait().status, 0);
  EXPECT_EQ(number, 5);
}

// Differs from 0 and 1, so the test can tell a peer that could not try from one that passed or
// failed.
constexpr int kCannotDenyChanges = 2;

QEL_TEST_PEER(LoadFromKeyThatCannotChange) {
  if (!DropFilePermissionOverrides()) return kCannotDenyChanges;
  RmInitSettingsCollection();
  CIntSetting kept("R.Kept", 0, 0);
  EXPECT_EQ(StsManRoot->LoadSubtreeFromReg(HKEY_CURRENT_USER, kKey), 0);
  EXPECT_EQ(kept, 7);
  kept = 8;
  EXPECT_NE(Node("R")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, false), 1);
  return 0;
}

// Saves the setting as 7 under the key; the folder that then holds the key's values, or none.
std::filesystem::path SaveSevenInKey(CIntSetting& kept) {
  // The setting must be R.Kept, since the save takes the node R. An empty path means failure, and
  // callers check for it before they touch the folder.
  kept = 7;
  if (Node("R")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, false) != 1) return {};
  for (const auto& file : std::filesystem::recursive_directory_iterator(ScratchRoot())) {
    if (file.path().filename() == "values.txt") return file.path().parent_path();
  }
  return {};
}

// Loading needs the right to read the key alone; saving there stays refused.
TEST_F(SettingsPersistence, AKeyThatCannotChangeIsLoaded) {
  CIntSetting kept("R.Kept", 0, 0);
  const std::filesystem::path folder = SaveSevenInKey(kept);
  ASSERT_FALSE(folder.empty());
  const std::string before = ReadFile(folder / "values.txt");
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const Outcome peer = RunProgram(Peer("LoadFromKeyThatCannotChange"));
  // Given back before any check can leave the test, so the folder can be changed and removed again
  // even after a skip or a failure.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  if (peer.status == kCannotDenyChanges) GTEST_SKIP() << "root's rights cannot be dropped here";
  EXPECT_EQ(peer.status, 0) << peer.output;
  EXPECT_EQ(ReadFile(folder / "values.txt"), before);
}

// A writer of the key that holds its lock and never lets go (stopped under a debugger, say) costs
// a second at most, and the key keeps its values.
TEST_F(SettingsPersistence, AKeyWhoseLockIsHeldCostsASecondAtMost) {
  CIntSetting kept("R.Kept", 0, 0);
  const std::filesystem::path folder = SaveSevenInKey(kept);
  ASSERT_FALSE(folder.empty());
  const std::string before = ReadFile(folder / "values.txt");
  // The lock belongs to the process and goes when it ends, so the script waits on its input to
  // stay alive. It prints only after locking; reading that line ensures that the saver meets a
  // held lock.
  Process holder({kPython, "-c",
                  "import fcntl, sys\n"
                  "lock = open(sys.argv[1], 'a')\n"
                  "fcntl.lockf(lock, fcntl.LOCK_EX)\n"
                  "print('held', flush=True)\n"
                  "sys.stdin.read()",
                  (folder / "values.lock").string()});
  ASSERT_EQ(holder.ReadLine(), "held");
  kept = 8;
  Arguments saver_command = Peer("save_to_held_key");
  // Ends a saver that waits for the lock without limit, which would otherwise hang the test.
  saver_command.insert(saver_command.begin(), {"timeout", "10"});
  const Outcome saver = RunProgram(saver_command);
  EXPECT_EQ(saver.status, 0) << saver.output;
  EXPECT_EQ(ReadFile(folder / "values.txt"), before);
}

QEL_TEST_PEER(LoadFromKey) {
  // Kills the peer if the load hangs. Its status is then not the 1 that the test expects.
  alarm(20);
  RmInitSettingsCollection();
  return StsManRoot->LoadSubtreeFromReg(HKEY_CURRENT_USER, kKey);
}

// Whoever may change a key, such as the user who made a key that all users read, may put a pipe
// without a writer or a device in place of its values. A load must neither wait for a writer nor
// take what a device gives; it fails.
TEST_F(SettingsPersistence, AKeyWhoseValuesAreNoPlainFileIsNotLoaded) {
  CIntSetting kept("R.Kept", 0, 0);
  const std::filesystem::path folder = SaveSevenInKey(kept);
  ASSERT_FALSE(folder.empty());
  const std::filesystem::path values = folder / "values.txt";
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "device");
    std::filesystem::remove(values);
    if (pipe) {
      ASSERT_EQ(mkfifo(values.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", values);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram(Peer("LoadFromKey")).status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST_F(SettingsPersistence, SecretsShowNeitherThroughReferencesNorInTheLog) {
  const CStringSetting secret("A.Secret", ENCRYPT, "");
  CStringSetting("Link", SLINK, "A");
  RecordingLog log(kSettingsModule);
  LoadText("A.Secret = one\nB.Secret : A.Secret = two\nLink.Secret = three\nPlain = four");
  EXPECT_THAT(log.TakeTexts(),
              ElementsAre("sts load:  : A.Secret = !!! Encrypted value !!!",
                          "sts load: A.Secret : B.Secret = !!! Encrypted value !!!",
                          "sts load:  : Link.Secret = !!! Encrypted value !!!",
                          "sts load:  : Plain = !!! Not shown before declaration !!!"));

  const std::string encrypted = TextOf("Link.Secret");
  EXPECT_THAT(encrypted, Not(HasSubstr("three")));
  // Sets another value first, so that "three" can only come from the encrypted text being accepted
  // and decrypted.
  SetText("Link.Secret", "other");
  SetText("Link.Secret", encrypted.c_str());
  EXPECT_STREQ(secret, "three");
}

QEL_TEST_PEER(save_to_held_key) {
  RmInitSettingsCollection();
  CIntSetting kept("R.Kept", 0, 0);
  kept = 8;
  const auto started = std::chrono::steady_clock::now();
  const int saved = Node("R")->SaveSubtreeToReg(HKEY_CURRENT_USER, kKey, false, false);
  const auto waited = std::chrono::steady_clock::now() - started;
  // The limit leaves 900 ms beyond the promised second for a slow machine.
  return saved == 0 && waited < std::chrono::milliseconds(1900) ? 0 : 1;
}

QEL_TEST_PEER(load_before_declaring) {
  RmInitSettingsCollection();
  CIntSetting("Known", 0, 0);
  CStringSetting("Clone.Value", 0, "");
  const auto ignore = [](int, const char*, const char*) {};
  EXPECT_EQ(StsManRoot->LoadSubtree("loaded.sts", ignore), 1);
  // Shows that the value hidden in the log was loaded all the same.
  return std::string_view(CStringSetting("Later.Secret", ENCRYPT, "")) == "sesame" ? 0 : 1;
}

// Whether a value is a secret is known only once its setting is declared.
TEST_F(SettingsPersistence, LogShowsNoValueOfAnUndeclaredSetting) {
  // Written before the peer starts, which logs to a real file because a recording log here could
  // not hear another process.
  WriteFile(ScratchRoot() / "home/Documents/qeldiag_log.ini",
            "logfilename = \"./settings\" messageformat = message crnl\n"
            "begin_moduledef name = settings loglevel = trace end_moduledef\n");
  WriteFile("loaded.sts",
            "Later.Secret = sesame\r\nKnown = 1\r\n:str:Made = sesame\r\n"
            "Twin.Value : Clone.Value = 2\r\n:thr_x: Level = 3\r\n");
  EXPECT_EQ(RunProgram(Peer("load_before_declaring")).status, 0);
  const std::string log = ReadFile("settings.log");
  EXPECT_THAT(log, Not(HasSubstr("sesame")));
  constexpr char kHidden[] = "!!! Not shown before declaration !!!";
  const std::string lines[] = {"sts load:  : Later.Secret = " + std::string(kHidden),
                               "sts load:  : Known = 1",
                               "sts load:  : Made = " + std::string(kHidden),
                               "sts load: Clone.Value : Twin.Value = 2", "sts load:  : Level = 3"};
  for (const std::string& line : lines) {
    // The line break pins the end of the value: without it "Known = 1" would also match "Known =
    // 12".
    EXPECT_THAT(log, HasSubstr(line + "\n"));
  }
}

// Raw bytes of the lossless form that spell a character when put together.
TEST_F(SettingsPersistence, EveryWideTextSurvivesASaveAndALoad) {
  // If a save turned such units into plain bytes, C3 and A9 would join into é and two units would
  // come back as one. The b stands in a literal of its own because it would otherwise be read as
  // another hex digit of the escape before it.
  const std::u16string texts[] = {
      u"\xECEE\xECB2\xECBE",
      u"a\xECC3\xECA9"
      u"b",
      u"\xECF0\xEC9F\xEC98\xEC80",
      u"\xECED\xECA0\xEC80",
      u"\xD800\xECC3\xECA9\xDC00",
      u"\xECEE\xECB2",
      u"\xECFF\xECC3",
      u"\xDC00\xD800\xECE1\xEC80\xEC80é",
  };
  CUStringSetting wide("W", 0, u"");
  for (const std::u16string& text : texts) {
    wide = text.c_str();
    ASSERT_EQ(StsManRoot->SaveSubtree("wide.sts", false, false), 1);
    // Emptied so that the comparison proves the load and not the earlier assignment.
    wide = u"";
    EXPECT_EQ(StsManRoot->LoadSubtree("wide.sts", nullptr), 1);
    EXPECT_TRUE(std::u16string(wide) == text) << ReadFile("wide.sts");
  }
}

}  // namespace
}  // namespace qel::test
