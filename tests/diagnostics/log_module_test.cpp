/*
 * Checks what a log module writes for given settings, and the state it keeps: unfinished lines,
 * thread names, timers, variables and markers. A test builds a TestLog from global settings and,
 * where needed, module settings, logs through it and compares what Take returns. Checks that call
 * Take repeatedly expect just the text written since the previous call. Where threads take part,
 * each is joined before the main thread goes on, so that the order of lines is fixed. The last
 * test covers the numbering of exceptions, which needs no log.
 */
#include <qeldiag/diagnostics/exception.h>
#include <qeldiag/diagnostics/marker.h>
#include <qeldiag/runtime/allocation.h>
#include <unistd.h>

#include <thread>

#include "diagnostics/test_log.h"

namespace qel::test {
namespace {

using testing::EndsWith;
using testing::MatchesRegex;
using testing::StartsWith;

TEST(LogFormat, DefaultFormatAndEveryField) {
  TestLog log(
      "autocreatemodules = on",
      R"(messageformat = lognumber "|" procname "|" procid "|" filename "|" file "|" line "|"
                 threadname "|" threadid "|" modulename "|" level tab date " " time " " msec " "
                 memsize crnl)");
  log->Log(LL_TRACE, "a\\b/c.cpp", 7, "");
  const std::string pid = std::to_string(getpid());
  // The process id is expected as the thread id too, since on Linux a process's first thread has
  // the same number.
  EXPECT_THAT(log.Take(),
              AllOf(StartsWith("0|diagnostics_tests|" + pid + "|c.cpp|a\\b/c.cpp|7|TH_0|" + pid +
                               "|m|Trace\t"),
                    MatchesRegex(".*\t[01][0-9]/[0-3][0-9]/2[0-9]{3} [0-2][0-9]:[0-5][0-9]:[0-6]"
                                 "[0-9]\\.[0-9]{3} [0-9]+ [0-9]+\\.[0-9]MB\n")));

  WriteFile("empty.ini", "");
  ILogMan* manager = NewManager();
  ILogModule* module = nullptr;
  ASSERT_EQ(manager->Init("empty.ini"), S_OK);
  // No module is defined here, and a name that the configuration does not mention still gets one.
  ASSERT_EQ(manager->CreateModule("Any", &module), S_OK);
  module->Log(LL_WARNING, "f.cpp", 12, "text");
  EXPECT_THAT(LinesOf("logfile.log").back(),
              MatchesRegex("0> <Warning> textMod: AnySrc: f.cpp12Time: [0-9:.]{12}"));
  module->Release();
  manager->Release();
}

// A line's milliseconds are read only where its format shows them; where it does, they run.
TEST(LogFormat, MillisecondsCountFromTheStartOfTheLog) {
  TestLog log("messageformat = msec crnl");
  log->Log(LL_TRACE, "f.cpp", 1, "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  log->Log(LL_TRACE, "f.cpp", 2, "second");
  // The first number ends at the first line feed, and stol stops at the second by itself.
  const std::string lines = log.Take();
  const size_t first_end = lines.find('\n');
  ASSERT_NE(first_end, std::string::npos) << lines;
  const long first = std::stol(lines.substr(0, first_end));
  const long second = std::stol(lines.substr(first_end + 1));
  // A sleep lasts at least as long as asked, so 50 is a firm lower bound. The upper bound is loose
  // for slow machines and just rules out values that do not count from the log's start.
  EXPECT_GE(second - first, 50) << lines;
  EXPECT_LT(second - first, 60'000) << lines;
}

// A plain width of 12 pads or cuts to exactly 12: three dots and the last 9 characters, or with l
// the first 9 and the dots. +12 is a minimum only, and -8 a maximum that cuts without dots. A
// message that starts with | skips the format. With a line length of 20, two fields of 16 do not
// fit together and the second wraps, but 16 + 3 for "end" do. The limit includes the line feed:
// 2000 leaves 1999 characters.
TEST(LogFormat, WidthsSegmentsAndWrapping) {
  const std::string sixteen = "0123456789abcdef";
  const struct {
    std::string settings, message, expected;
    ELogLevel level = LL_TRACE;
  } cases[] = {
      {"messageformat = message 12", sixteen, "...789abcdef"},
      {"messageformat = message 12l", sixteen, "012345678..."},
      {"messageformat = message +12", sixteen, sixteen},
      {"messageformat = message -8", sixteen, "89abcdef"},
      {"messageformat = message 7 message", "five!", "five!  five!  "},
      {"messageformat = message 7r", "five!", "  five!"},
      {"messageformat = message -2000", "five!", "five!"},
      {"messageformat = message 4 \"|\"", "a\nb\n", "a\nb   |"},
      {"messageformat = level \"|\" message", "x", "|<Warning> x", LL_WARNING},
      {"messageformat = line", "|raw", "<Error> raw\n", LL_ERROR},
      {"messageformat = line", "|raw\n", "raw\n"},
      {"linelength = 20 messageformat = message message \"end\"", sixteen,
       sixteen + "\n" + sixteen + "end"},
      {"linelength = 0", std::string(5000, 'x'), std::string(5000, 'x') + "\n"},
      {"linelength = 2000", std::string(2001, 'x'), std::string(1999, 'x') + "\nxx\n"},
  };
  for (const auto& [settings, message, expected, level] : cases) {
    // A new log for each case, so that no format or line length carries over.
    TestLog log(settings);
    log->Log(level, nullptr, 0, message.c_str());
    EXPECT_EQ(log.Take(), expected) << settings;
  }
}

// A row takes 6 characters for the offset and 4 for each byte, so a length of 20 allows 3 bytes
// (18) but not 4 (22). Without a limit a row has 16 places; the 11 empty ones give 33 spaces.
TEST(LogFormat, HexDumps) {
  const std::string data = " !\x7F\x80z";
  for (const auto& [length, rows] : std::vector<std::pair<std::string, std::string>>{
           {"20", "0000: 20 21 7F .!\x7F\n0003: 80 7A    .z\n"},
           {"0", "0000: 20 21 7F 80 7A " + std::string(33, ' ') + ".!\x7F.z\n"}}) {
    TestLog log("linelength = " + length);
    log->HexDump(LL_VERBOSE, nullptr, 0, "dropped", data.data(), 5);
    log->HexDump(LL_TRACE, nullptr, 0, "dropped", data.data(), 0);
    log->HexDump(LL_TRACE, nullptr, 0, "one\ntwo", data.data(), 5);
    const std::string text = log.Take();
    // The title is cut at its first line feed. "one" and the Hexdump line take 4 + 39 = 43
    // characters whatever the address is, since it has a fixed 16 digits.
    EXPECT_THAT(text.substr(0, 43), MatchesRegex("one\nHexdump: Ptr:0x[0-9A-F]{16} Size:5\n"));
    EXPECT_EQ(text.substr(43), rows);
  }
}

TEST(LogModule, LevelsStatesAndOutputsDecideWhatIsWritten) {
  TestLog log("messageformat = modulename \" \" message crnl");
  EXPECT_EQ(log->PrintAll(LL_TRACE, nullptr, 0, nullptr), E_FAIL);
  // The level is tested before the format, so a null format is an error only for a line that would
  // be written.
  EXPECT_EQ(log->PrintAll(LL_VERBOSE, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(log->Log(LL_TRACE, nullptr, 0, nullptr), E_FAIL);
  EXPECT_EQ(log->SetLevel(LL_ASSERT), E_FAIL);
  log->PrintAll(LL_EVENT, nullptr, 0, "dropped");
  // These two values differ only in their middle byte, 06 against FF. The first selects another
  // module name for the line; the second selects none, and the module's own name is used.
  log->PrintAll(0x30603, nullptr, 0, "named");
  log->PrintAll(0x3FF03, nullptr, 0, "no such name");
  EXPECT_EQ(log.Take(), "FileManager <Assert> named\nm <Assert> no such name\n");

  log.manager()->Disable();
  log->Log(LL_ERROR, nullptr, 0, "disabled");
  // While the manager is disabled Format also returns null, so callers must be ready for that.
  EXPECT_EQ(log->Format("x"), nullptr);
  log.manager()->Enable();
  log->SetOutput(LOG_OUT_MONITOR | LOG_OUT_DEBUGGER);
  log->Log(LL_ERROR, nullptr, 0, "elsewhere");
  EXPECT_EQ(log.Take(), "");

  TestLog asleep("", "state = sleep");
  *asleep << LC_BEGIN << "x" << LC_END;
  asleep->HexDump(LL_ERROR, nullptr, 0, "x", "x", 1);
  EXPECT_EQ(asleep.Take(), "");
  // Sleep silences the output but does not switch off assertions.
  EXPECT_TRUE(asleep->IsAssertOn());
}

TEST(LogModule, PointersAreShownOrHidden) {
  const void* const pointer = reinterpret_cast<const void*>(0xAB);
  for (const auto& [setting, expected] : std::vector<std::pair<std::string, std::string>>{
           {"on", "[ptr 0x00000000000000AB] [ptr 0x0] 5%p0x00000000000000AB(null)\n"},
           {"off", "[ptr] [ptr] 5%p[ptr](null)\n"}}) {
    TestLog log("pointerdump = " + setting);
    // Format marks pointers in its text, and %%p leaves a plain %p that the stream must not expand
    // again. The buffer belongs to the caller, who frees it with D_RmFree.
    char* text = log->Format("%p %p %d%%p", pointer, nullptr, 5);
    *log << LC_BEGIN << text << pointer << static_cast<const void*>(nullptr) << LC_END;
    D_RmFree(text);
    EXPECT_EQ(log.Take(), expected);
  }
}

// After 1993 characters the pointer no longer fits. Its argument must still be passed over:
// otherwise %s would take address 1 as a string and read from it. The expected line has neither
// the pointer nor the "s", just the comma.
TEST(LogModule, APointerWithoutRoomIsNotTakenForTheNextArgument) {
  TestLog log("linelength = 0");
  const std::string filler(1993, 'x');
  log->PrintAll(LL_TRACE, nullptr, 0, (filler + "%p,%s").c_str(), reinterpret_cast<void*>(1), "s");
  EXPECT_EQ(log.Take(), filler + ",\n");
}

TEST(LogModule, StreamStyleLines) {
  // Text streamed before LC_BEGIN is dropped. After LC_SOURCE the next narrow string is the file
  // and the first integer after that is the line: 5 comes before "f.cpp" and stays text, 12
  // becomes the line, and 6 is text again. The level may come last and still leads the line.
  TestLog log("messageformat = message \"@\" file \":\" line crnl");
  *log << "dropped" << LC_END;
  *log << LC_BEGIN << 'A' << static_cast<unsigned char>(65) << -1 << 2U << -3L << size_t{4} << true
       << LC_SOURCE << u"é" << 5 << "f.cpp" << 0.5 << 12 << 6 << LC_ERROR << LC_END;
  EXPECT_EQ(log.Take(), "<Error> A65-12-34trueé50.5000006@f.cpp:12\n");
  *log << LC_BEGIN << "twice" << LC_END << LC_END;
  // LC_END keeps the text, so a second one writes the same line again.
  EXPECT_EQ(log.Take(), "twice@:0\ntwice@:0\n");

  // The line begun here stays open while the same thread writes a streamed line and a whole one,
  // and another thread writes its own. PrintMore must then continue the outer text, not any of
  // those.
  log->PrintBegin("outer %d", 1);
  *log << LC_BEGIN << "inner" << LC_EVENT << LC_END;
  log->PrintAll(LL_TRACE, nullptr, 3, "whole");
  std::thread([&] { *log << LC_BEGIN << "another thread" << LC_END; }).join();
  log->PrintMore(" %s", "goes on");
  log->PrintEnd(LL_WARNING, "g.cpp", 4);
  EXPECT_EQ(
      log.Take(),
      "<Event> inner@:0\nwhole@null:3\nanother thread@:0\n<Warning> outer 1 goes on@g.cpp:4\n");

  TestLog terse("", "loglevel = trace_no_mem");
  *terse << LC_BEGIN << "no level" << LC_END;
  EXPECT_EQ(terse.Take(), "<Event> no level\n");
}

TEST(LogModule, ThreadNamesAndTimers) {
  TestLog log("messageformat = threadname crnl");
  // Preset to 1 to show that a failed query also sets the total to 0.
  uint32_t total = 1;
  EXPECT_EQ(log->GetThreadTimer(&total), E_FAIL);
  EXPECT_EQ(total, 0U);
  log->SetThreadName("main");
  log->Log(LL_TRACE, nullptr, 0, "");
  // The threads run one after the other, yet the second does not take over the number of the
  // first. Renaming the main thread does not free TH_0 either.
  for (int i = 0; i < 2; ++i) std::thread([&] { log->Log(LL_TRACE, nullptr, 0, ""); }).join();
  EXPECT_EQ(log.Take(), "main\nTH_1\nTH_2\n");

  // The module's timer starts first and stops last, so its total cannot be below the thread's. The
  // 4 leaves a millisecond for rounding of the 5 slept.
  log->StartTimer();
  log->StartThreadTimer();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Thread timers belong to the thread that started them: another thread has none to stop, and its
  // attempt must leave this one running.
  std::thread([&] { EXPECT_EQ(log->StopThreadTimer(), E_FAIL); }).join();
  log->StopThreadTimer();
  log->StopTimer();
  uint32_t module_total = 0;
  log->GetTimer(&module_total);
  EXPECT_EQ(log->GetThreadTimer(&total), S_OK);
  EXPECT_GE(total, 4U);
  EXPECT_GE(module_total, total);
  log->ResetTimer();
  log->GetTimer(&module_total);
  EXPECT_EQ(module_total, 0U);
  log->RemoveThreadData();
  EXPECT_EQ(log->StopThreadTimer(), E_FAIL);
}

TEST(LogModule, Variables) {
  TestLog log("",
              R"(var_int n = 42x var_bool b = 1 var_double d = 1.5 var_string s = "Some Text")");
  int number = 0;
  bool flag = false;
  double real = 0;
  // Setting fails because b is a bool; the type given in the configuration is fixed.
  EXPECT_EQ(log->SetVarInt("b", 0), E_FAIL);
  EXPECT_EQ(log->GetVarInt("missing", &number), E_FAIL);
  log->GetVarBool("B", &flag);
  log->GetVarDouble("d", &real);
  // Binding copies the stored 42 into number and makes number the variable's storage. SetVarInt
  // then writes there, and the increment to 8 reaches the log. UnbindVar copies the 8 back, so
  // clearing number afterwards changes nothing.
  log->BindVarInt("n", &number);
  EXPECT_EQ(std::tuple(number, flag, real), std::tuple(42, true, 1.5));
  log->SetVarInt("n", 7);
  EXPECT_EQ(number++, 7);
  log->UnbindVar("n");
  number = 0;
  log->GetVarInt("n", &number);
  EXPECT_EQ(number, 8);

  int size = 0;
  log->GetVarString("s", nullptr, &size);
  // Nine characters and the terminating null. A null buffer just asks for this size.
  EXPECT_EQ(size, 10);
  char bound[8];
  // With 8 bytes, 7 characters and the null fit. The cut is lasting: unbinding takes back what the
  // buffer holds, so the rest of the longer text is gone.
  log->BindVarString("s", bound, sizeof bound);
  EXPECT_STREQ(bound, "Some Te");
  log->SetVarString("s", "far longer than the buffer");
  EXPECT_STREQ(bound, "far lon");
  log->UnbindVar("s");
  bound[0] = '\0';
  char copy[32];
  size = sizeof copy;
  log->GetVarString("s", copy, &size);
  EXPECT_STREQ(copy, "far lon");
  log->SetVarString("s", nullptr);
  EXPECT_EQ(log->GetVarString("s", copy, &size), S_OK);
  EXPECT_EQ(size, 0);
}

TEST(LogModule, Markers) {
  TestLog log("", R"(
      begin_marker name = page state = active options = indent var_int n = 1 var_bool ok = false
      end_marker
      begin_marker name = all state = active options = memusage memcheck timing end_marker
      begin_marker name = off state = inactive end_marker)");
  // An inactive marker gets 0 and uses up no number, so "all" still gets 2 after "page". Beginning
  // a marker that has not been created writes nothing.
  EXPECT_EQ(log->CreateMarker("off"), 0U);
  log->BeginMarker("page", nullptr, 0);
  EXPECT_EQ(log.Take(), "");
  {
    CWFMarker marker;
    marker.Init(&*log, "Page");
    // SetID is what makes the destructor write the end line. The second marker goes without it and
    // is destroyed first, so an end line from it would appear before the real one. The begin line
    // shows the configured values, the end line those set in between.
    marker.SetID(log->CreateMarker(marker.GetName()));
    log->BeginMarker("page", nullptr, 0);
    log->SetMarkerVarInt("page", "n", 2);
    log->SetMarkerVarBool("page", "ok", true);
    log->Log(LL_TRACE, nullptr, 0, "a\nb");
    CWFMarker never_created;
    never_created.Init(&*log, "page");
  }
  EXPECT_EQ(
      log.Take(),
      "<MARKER_BEGIN> page  n: 1 ok: FALSE\n    a\n    b\n<MARKER_END> page  n: 2 ok: TRUE\n");

  EXPECT_EQ(log->CreateMarker("all"), 2U);
  log->BeginMarker("all", nullptr, 0);
  log->EndMarker("all", nullptr, 0);
  EXPECT_THAT(log.Take(),
              MatchesRegex("<MARKER_BEGIN> all \n    Current heap load: [?]{3}\n    Heap status: OK"
                           "\n    Start time: [0-9]+\n<MARKER_END> all \n    Heap load difference: "
                           "[?]{3}\n    Heap status: OK\n    Elapsed time: [0-9]+\n"));

  // 60 levels of 4 spaces would be 240; the indentation stops at 199.
  for (int depth = 0; depth < 60; ++depth) log->BeginMarker("page", nullptr, 0);
  log->Log(LL_TRACE, nullptr, 0, "deep");
  EXPECT_THAT(log.Take(), EndsWith("\n" + std::string(199, ' ') + "deep\n"));
}

// Construction takes the next number, whereas copying and assigning keep the source's. So second
// gives up its own number and ends with that of first, along with the module set there.
TEST(Exception, CopiesKeepTheNumberOfTheirSource) {
  CQelException first;
  CQelException second;
  EXPECT_EQ(second.GetID(), first.GetID() + 1);
  EXPECT_STREQ(second.GetSourceFile(), "Unknown");
  EXPECT_EQ(second.GetSourceLine(), -1);
  first.SetModulInfo("f.cpp", 3, kKernelModule);
  second = CQelException(first);
  EXPECT_EQ(second.GetID(), first.GetID());
  EXPECT_EQ(second.GetQelModID(), kKernelModule);
}

}  // namespace
}  // namespace qel::test
