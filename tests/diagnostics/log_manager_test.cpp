/*
 * Checks a log manager from the outside: which configurations it accepts, which file it writes,
 * how long modules live and what dumps contain. The tests write an ini file or build a TestLog,
 * act through reference-counted interfaces and compare the resulting text or bytes. Some Release
 * results are checked as numbers, because a module keeps its manager alive and the exit line waits
 * for the last reference. Two tests cycle through many modules and compare the heap after a
 * warm-up with the heap at the end. The dump tests share a fixture that starts with an empty data
 * folder and removes each file once it is read.
 */
#include <malloc.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/startup/startup.h>
#include <unistd.h>

#include "diagnostics/test_log.h"

// Weak, so that the program also links without a sanitizer runtime; the address is then null and
// HeapBytes asks the C library instead.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// Counts bytes in use, not bytes obtained from the system: uordblks covers the blocks in the heap
// and hblkhd the large ones mapped on their own. A sanitizer brings its own allocator, whose
// blocks mallinfo2 would not count.
size_t HeapBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) {
    return __sanitizer_get_current_allocated_bytes();
  }
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

std::string AsciiLoweredCopy(std::string text) {
  // The inner cast matters for bytes above 0x7F: as a signed char they are negative, and tolower
  // is undefined for negative values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
using namespace std::string_literals;
using testing::ElementsAre;
using testing::MatchesRegex;

// One manager takes all the bad texts in turn, so a setting kept from one of them could show up
// later. Several texts define a module m before or around their mistake, yet m must not exist
// afterwards, and no log file may have been created.
TEST(LogConfiguration, AMistakeLeavesTheManagerAsItWas) {
  const std::string module = "begin_moduledef name = m ";
  ILogMan* manager = NewManager();
  EXPECT_EQ(manager->Init(nullptr), E_FAIL);
  EXPECT_EQ(manager->Init("missing.ini"), E_FAIL);
  for (const std::string& text : Lines{
           "nonsense",
           "\"LOGLEVEL\" = trace",
           "loglevel trace",
           "loglevel = = trace",
           "loglevel = loud",
           "appendfile = yes",
           "appendfile = on off",
           "state = active",
           "sharefile = on multiprocess = on",
           "messageformat = 12",
           "messageformat = message 2001",
           "messageformat = nofield",
           "xmloptions = none",
           "end_moduledef",
           module,
           "begin_moduledef end_moduledef",
           module + "name = n end_moduledef",
           module + "end_moduledef " + module + "end_moduledef",
           module + "linelength = 5 end_moduledef",
           module + "var_bool b = maybe end_moduledef",
           module + "var_int n = 1 var_int n = 2 end_moduledef",
           module + "begin_marker end_marker end_moduledef",
           "begin_dumpdef name = d state = sleep end_dumpdef",
           "begin_dumpdef name = d activelayers = 1 end_dumpdef",
           "begin_grdumpdef name = d activelayers = 0 3x end_grdumpdef",
       }) {
    WriteFile("bad.ini", text);
    EXPECT_EQ(manager->Init("bad.ini"), E_FAIL) << text;
  }
  ILogModule* made = nullptr;
  EXPECT_EQ(manager->CreateModule("m", &made), E_FAIL);
  manager->Release();
  EXPECT_FALSE(fs::exists("logfile.log"));
}

// A name in the state list outweighs !all, so alpha and beta are active, gamma is taken out again
// and delta, which is not listed, stays off. Alpha has the global level Error, shown as Er. Beta
// gives trace twice and shows as Ve; its sleep state does not keep it off the list.
TEST(LogConfiguration, HeaderListsTheActiveModules) {
  setenv("COMPUTERNAME", "here", 1);
  WriteFile("logfile.log", "stale\n");
  WriteFile("a.ini", R"(//word
      LogLevel=Error // a "quote = in a comment
      globalmodulestate = !all alpha beta gamma !gamma
      begin_moduledef output = file monitor name = alpha end_moduledef
      begin_moduledef name = beta loglevel = trace trace state = sleep end_moduledef
      begin_moduledef name = gamma end_moduledef
      begin_moduledef name = delta end_moduledef
      begin_dumpdef)");
  ILogMan* manager = NewManager();
  ASSERT_EQ(manager->Init("a.ini"), S_OK);
  // A manager that is already configured reports success without needing the file, and the header
  // still names a.ini.
  EXPECT_EQ(manager->Init("missing.ini"), S_OK);
  EXPECT_EQ(manager->Release(), 0U);
  const std::string process =
      R"(C:\\.*\\diagnostics_tests \(PID )" + std::to_string(getpid()) + ".";
  EXPECT_THAT(
      LinesOf("logfile.log"),
      ElementsAre(MatchesRegex("Log file generated on [0-9-]{10} [0-9:]{8}"), "Ini file: a.ini",
                  "Host: here", std::string(80, '-'), "<MODULES> alpha(Er) beta(Ve)",
                  MatchesRegex("<LOG_SYS> New process: " + process), "",
                  MatchesRegex("<LOG_SYS> Process exit: " + process)));

  EXPECT_FALSE(TestLog("globalassertstate = !all")->IsAssertOn());
  EXPECT_TRUE(TestLog("globalassertstate = !m use_module_def")->IsAssertOn());
  // The module's own name wins although !all comes after it, and also over its own assert = off.
  EXPECT_TRUE(TestLog("globalassertstate = m !all", "assert = off")->IsAssertOn());
}

TEST(LogConfiguration, FileNames) {
  const fs::path home = ScratchRoot() / "home";
  fs::create_directories(home / "Documents");
  fs::create_directories("data");
  RmSetDataPath("data/");
  for (const auto& [words, file] : std::vector<std::pair<std::string, fs::path>>{
           {"doc_path Trace_ proc_id",
            home / "Documents" / ("trace_" + std::to_string(getpid()) + ".log")},
           {"ignored usr_path proc_name proc_64", home / ".local/share/diagnostics_tests64.log"},
           {"app_path \"A_.b.LOG\" append_proc_name", "data/A_diagnostics_tests.b.LOG"},
           {"ini_path a.txt", "a.txt.log"}}) {
    const TestLog log("logfilename = " + words);
    EXPECT_TRUE(fs::exists(file)) << words;
  }
}

TEST(LogManager, HandsOutOneModuleForAName) {
  TestLog log("begin_moduledef name = off state = inactive end_moduledef");
  ILogModule* module = &*log;
  // An inactive module is no error: the call succeeds and sets the pointer to null, so callers
  // must check both. An undefined name fails instead.
  EXPECT_EQ(log.manager()->CreateModule("off", &module), S_OK);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(log.manager()->CreateModule("undefined", &module), E_FAIL);
  ASSERT_EQ(log.manager()->CreateModule("M", &module), S_OK);
  EXPECT_EQ(module, &*log);
  // The result is 1 because the TestLog still holds its own reference to the same module.
  EXPECT_EQ(module->Release(), 1U);
  // Starts out non-null, so that the check below proves that a refused interface clears the
  // pointer.
  void* other = &other;
  EXPECT_EQ(log->QueryInterface(IID_ILogMan, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(LogManager, OutlivesItsModulesAndForgetsReleasedOnes) {
  WriteFile("a.ini", "");
  ILogMan* manager = NewManager();
  manager->Init("a.ini");
  ILogModule* module = nullptr;
  manager->CreateModule("m", &module);
  module->StartThreadTimer();
  // At 0 the module is gone together with its thread timer, so the one made next under the same
  // name has no timer to stop.
  EXPECT_EQ(module->Release(), 0U);
  manager->CreateModule("m", &module);
  EXPECT_EQ(module->StopThreadTimer(), E_FAIL);
  // The remaining reference belongs to the module. The manager lives on until that is released,
  // and only then writes the exit line.
  EXPECT_EQ(manager->Release(), 1U);
  module->Log(LL_TRACE, nullptr, 0, "|last");
  EXPECT_EQ(LinesOf("logfile.log").back(), "last");
  module->Release();
  EXPECT_THAT(LinesOf("logfile.log").back(), testing::StartsWith("<LOG_SYS> Process exit: "));
}

// As a component that makes a module for each document uses the process's own manager.
TEST(LogManager, ReleasedModulesOfTheProcessAreFreed) {
  WriteFile("qeldiag_log.ini", "autocreatemodules = on messageformat = message crnl");
  QelDiagPathChanged();
  ASSERT_EQ(QelDiagInit(fs::absolute("qeldiag_log.ini").c_str()), 1);
  const auto cycles = [](int count) {
    for (int i = 0; i < count; ++i) {
      ILogModule* module = nullptr;
      ASSERT_EQ(g_ILogManager->CreateModule(i % 2 == 0 ? "document" : "kernel", &module), S_OK);
      *module << LC_BEGIN << "page " << i << LC_END;
      module->Release();
    }
  };
  cycles(1000);
  // Measured after 1000 cycles, when buffers and tables have reached their working size. The 64
  // KiB allowed over the next 20000 cycles come to about 3 bytes for each, less than any block
  // left behind would take.
  const size_t warm = HeapBytes();
  cycles(20000);
  EXPECT_LE(HeapBytes(), warm + 64 * 1024);
  // A module of the table stays what it was.
  ILogModule* module = nullptr;
  g_ILogManager->CreateModule("kernel", &module);
  EXPECT_EQ(module, g_QelLogModules[kKernelModule]);
  module->Release();
  EXPECT_EQ(LinesOf("logfile.log").back(), "page 19999");
}

// As a component that names a module after each document it opens does. A released name leaves
// nothing behind, so neither the heap nor the search grows with the names seen.
TEST(LogManager, NamesUsedOnceLeaveNothing) {
  TestLog log("autocreatemodules = on");
  const auto cycles = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      ILogModule* module = nullptr;
      const std::string name = (i % 2 == 0 ? "Document" : "page") + std::to_string(i);
      ASSERT_EQ(log.manager()->CreateModule(name.c_str(), &module), S_OK);
      module->Log(LL_TRACE, nullptr, 0, name.c_str());
      ILogModule* again = nullptr;
      // The lowered spelling must find the module that is still held, not make a second one. Both
      // references are then released, so the name can be forgotten before the next cycle.
      ASSERT_EQ(log.manager()->CreateModule(AsciiLoweredCopy(name).c_str(), &again), S_OK);
      EXPECT_EQ(again, module);
      again->Release();
      module->Release();
    }
  };
  cycles(0, 1000);
  const size_t warm = HeapBytes();
  cycles(1000, 10000);
  EXPECT_LE(HeapBytes(), warm + 64 * 1024);
  // One line for each of the 1000 + 10000 names; the second reference logs nothing.
  EXPECT_EQ(std::ranges::count(log.Take(), '\n'), 11000);
}

TEST(LogManager, SwitchesFiles) {
  for (const std::string settings :
       {"", "sharefile = on", "multiprocess = on", "appendfile = on"}) {
    fs::remove_all("later");
    WriteFile("next.log", "stale\n");
    TestLog log(settings);
    EXPECT_EQ(log.manager()->SetLogFile("next"), S_OK);
    log->Log(LL_TRACE, nullptr, 0, "a");
    EXPECT_EQ(ReadFile("next.log"), settings == "appendfile = on" ? "stale\na\n" : "a\n");

    // The call fails because the folder does not exist, but the new path stays chosen. A line
    // logged meanwhile is lost, and the first one after the folder appears creates the file, which
    // therefore holds just "b".
    EXPECT_EQ(log.manager()->SetLogFile("later/x.LOG"), E_FAIL);
    EXPECT_STREQ(log->GetLogFolder(), "later/");
    log->Log(LL_TRACE, nullptr, 0, "lost");
    fs::create_directory("later");
    log->Log(LL_TRACE, nullptr, 0, "b");
    EXPECT_EQ(ReadFile("later/x.LOG"), "b\n");
  }
}

// Gives each test an empty data folder and a manager that knows a text dump t and a binary dump b.
// The log_ member is built before the constructor's body runs, so the data path is set after the
// manager has been configured.
class Dumps : public testing::Test {
 protected:
  Dumps() {
    fs::remove_all("data");
    fs::create_directory("data");
    RmSetDataPath("data\\");
  }

  // Takes the first entry of the folder as the file just saved, which holds only while the folder
  // was empty before. Removing the file afterwards keeps that true for the next call.
  static std::string Saved(auto* dump, const char* name_pattern) {
    EXPECT_EQ(dump->Save(), S_OK);
    const fs::path file = fs::directory_iterator("data")->path();
    EXPECT_THAT(file.filename().string(), MatchesRegex(name_pattern));
    const std::string content = ReadFile(file);
    fs::remove(file);
    return content;
  }

  // Gives the words in the machine's own byte order, four bytes each, as the expected values
  // assume little-endian.
  static std::string Words(std::vector<uint32_t> words) {
    return {reinterpret_cast<const char*>(words.data()), 4 * words.size()};
  }

  TestLog log_{R"(begin_dumpdef name = t end_dumpdef
                  begin_dumpdef name = b filetype = binary end_dumpdef)"};
};

TEST_F(Dumps, Text) {
  IObjDump* dump = nullptr;
  EXPECT_EQ(log_.manager()->GetObjDump("other", &dump), E_FAIL);
  ASSERT_EQ(log_.manager()->GetObjDump("T", &dump), S_OK);
  EXPECT_EQ(Saved(dump, "t_[0-9]{6}_o.dat"), "");
  // Neither inner object has properties. "empty" is left out of the file, while "child", which
  // contained it, is written.
  dump->BeginObject("child");
  dump->BeginObject("empty");
  dump->EndObject();
  dump->EndObject();
  dump->BeginObject("second");
  // The literal is split because a hex escape takes all hex digits that follow: \xFE456 would be
  // one escape. The 17 bytes fill one row of 16 and leave Z for a second.
  dump->AddBinary("bytes",
                  "\x14\x15\xFD\xFE"
                  "456789abcdefZ",
                  17);
  dump->EndObject();
  // The root object T was not begun by the caller and cannot be ended by it. Properties added now
  // still go to T, and are written before its children.
  EXPECT_EQ(dump->EndObject(), E_FAIL);
  dump->AddBool("bool", true);
  dump->AddInt("int", -1);
  dump->AddDouble("double", 0.5);
  dump->AddWString("wide", u"é日");
  EXPECT_EQ(
      Saved(dump, "t_[0-9]{6}_o.dat"),
      "DUMP1.0\n\nBEGIN OBJECT 'T'\nProperties:\n- bool: 'TRUE '\n- int: '-1'\n"
      "- double: '0.500000'\n- wide: '\xE9?'\n"
      "\n   BEGIN OBJECT 'child'\n   Properties:\n   END OBJECT 'child'\n"
      "\n   BEGIN OBJECT 'second'\n   Properties:\n"
      "   - bytes: 0000: 14 15 fd fe 34 35 36 37 38 39 61 62 63 64 65 66 .\x15\xFD.456789abcdef"
      "\n0010: 5a " +
          std::string(45, ' ') + "Z" + std::string(15, ' ') +
          "\n   END OBJECT 'second'\nEND OBJECT 'T'\n");
  // Works because Saved has emptied the folder; remove refuses one that still has entries.
  fs::remove("data");
  EXPECT_EQ(dump->Save(), E_FAIL);
  dump->Release();
}

TEST_F(Dumps, Binary) {
  IObjDump* dump = nullptr;
  ASSERT_EQ(log_.manager()->GetObjDump("b", &dump), S_OK);
  dump->AddString("p", "xy");
  dump->AddInt("p", 7);
  dump->AddDouble("p", 2);
  dump->AddBinary("p", nullptr, 0);
  dump->AddBool("p", true);
  dump->AddChar("p", 'c');
  dump->AddWChar("p", u'w');
  dump->AddWString("p", u"ws");
  // Each record starts with the absolute offset of its end, then a tag. The first ends at 8 + 8 +
  // 1 = 17. A property is a name record and a value record: the first name ends at 17 + 9 = 26,
  // and its value "xy" at 26 + 8 + 2 = 36. The loop computes both offsets from the length so far.
  std::string expected = "DUMP1.0\0"s + Words({17, 1}) + "b";
  for (const auto& [tag, value] :
       std::vector<std::pair<uint32_t, std::string>>{{3, "xy"},
                                                     {4, Words({7})},
                                                     {5, Words({0, 0x40000000})},
                                                     {6, ""},
                                                     {8, "\1"},
                                                     {9, "c"},
                                                     {10, "w\0"s},
                                                     {11, "w\0s\0"s}}) {
    expected += Words({uint32_t(expected.size() + 9), 2}) + "p";
    expected += Words({uint32_t(expected.size() + 8 + value.size()), tag}) + value;
  }
  EXPECT_EQ(Saved(dump, "b_.*"), expected + Words({uint32_t(expected.size() + 8), 7}));
  dump->Release();
}

TEST_F(Dumps, Graphic) {
  IGrDump* dump = nullptr;
  ASSERT_EQ(log_.manager()->GetGrDump("t", &dump), S_OK);
  EXPECT_EQ(dump->Save(), E_FAIL);
  dump->SetLayer(32);
  // The refused layer leaves 32 in force, as the records below show.
  EXPECT_EQ(dump->SetLayer(33), E_FAIL);
  dump->SetColor(9);
  dump->AddText(1, 2, "ab");
  dump->AddItem2(1, 2, 3, 4);
  // 32 bits times 2^30 times 2^30 is 2^65 bits, more than 64 bits can count. The call must be
  // refused without reading the empty data, and must add no record.
  EXPECT_EQ(dump->AddBitmap(0, 0, 0, 0, 32, 1 << 30, 1 << 30, ""), E_FAIL);
  dump->AddBitmap(5, 6, 7, 8, 1, 9, 2, "wxyz");
  // The ends are 8 + 32 + 2 = 42, then 42 + 32 = 74, then 74 + 44 + 4 = 122. A bitmap row of 9
  // pixels at 1 bit takes 2 bytes, so two rows use the 4 bytes "wxyz". A single zero word closes
  // the file.
  EXPECT_EQ(Saved(dump, "t_[0-9]{6}_g.dat"),
            "DUMP1.0\0"s + Words({42, 3, 1, 2, 0, 0, 9, 32}) + "ab" +
                Words({74, 2, 1, 2, 3, 4, 9, 32, 122, 4, 5, 6, 0, 0, 0, 0, 9, 2, 1}) + "wxyz" +
                Words({0}));

  void* objects = nullptr;
  void* unknown = nullptr;
  ASSERT_EQ(dump->QueryInterface(IID_IObjDump, &objects), S_OK);
  EXPECT_EQ(static_cast<IObjDump*>(objects)->AddInt("no root", 1), E_FAIL);
  static_cast<IObjDump*>(objects)->QueryInterface(IID_IUnknown, &unknown);
  // IUnknown asked for through either interface must be the same pointer, which is how COM tells
  // whether two interfaces belong to one object. The three references taken here are then given
  // back one by one.
  EXPECT_EQ(unknown, dump);
  for (uint32_t left : {2, 1, 0}) EXPECT_EQ(dump->Release(), left);
}

}  // namespace
}  // namespace qel::test
