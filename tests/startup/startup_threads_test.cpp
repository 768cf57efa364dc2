// The library as a host meets it: found configurations, load and exit.
#include <qeldiag/diagnostics/api_trace.h>
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/files/file_api.h>
#include <qeldiag/startup/startup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "diagnostics/test_log.h"
#include "support/process.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;

// The newline at the end lets a test append settings of its own. Where one appended is already set
// here, the later one wins, as the messageformat in ApiCallsAndErrorsReachTheLog does.
const std::string kPlain = "autocreatemodules = on linelength = 0 messageformat = message crnl\n";

fs::path InDocuments() { return ScratchRoot() / "home/Documents/qeldiag_log.ini"; }
fs::path InUserData() {
  return ScratchRoot() / "home/.local/share/Quorvane/MKIT22/qeldiag_log.ini";
}
fs::path InAllUsers() { return ScratchRoot() / "all-users/Quorvane/MKIT22-data/qeldiag_log.ini"; }

// The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
void Note(const char* text) { QelLogPrintAll(kDefaultModule, QLL_TRACE, nullptr, 0, "%s", text); }

// For a process that began without a configuration.
int StartLogging(const std::string& configuration) {
  // The result is that of QelDiagInit: 1 when logging starts, 0 for a refused file or when it
  // already runs.
  WriteFile("late.ini", configuration);
  QelDiagPathChanged();
  return QelDiagInit(fs::absolute("late.ini").c_str());
}

// Being a static object, it logs before main and after main returns, in the peers too, since they
// run this same program.
const struct HostStatic {
  HostStatic() { Note("host constructor"); }
  ~HostStatic() { Note("host destructor"); }
} host_static;

// Status 2 stays apart from the 1 that main returns for a failed expectation.
QEL_TEST_PEER(Idle) { return isQelLogEnabled(kDefaultModule) ? 0 : 2; }

QEL_TEST_PEER(LogsUntilTheEnd) {
  // It is static because the detached threads go on counting after this function has returned.
  static std::atomic<int> lines = 0;
  for (int i = 0; i < 3; ++i) {
    std::thread([module = g_QelLogModules[kDefaultModule]] {
      for (;; ++lines) *module << LC_BEGIN << "late thread" << LC_END;
    }).detach();
  }
  while (lines < 10) std::this_thread::yield();
  // With an argument the shutdown comes while the threads still log through module pointers they
  // took beforehand; without one only the exit of the process ends them.
  if (!args.empty()) QelDiagShutdown();
  return 0;
}

TEST(Startup, WithoutAConfigurationNothingHappensUntilOneIsNamed) {
  EXPECT_THAT(g_QelLogModules, testing::Each(nullptr));
  EXPECT_TRUE(fs::is_empty("."));
  // A refused configuration leaves the process as it was, so a good one can still start logging
  // below.
  EXPECT_EQ(StartLogging("no such keyword"), 0);
  WriteFile(InDocuments(), kPlain);
  // A null path does not bring a new search: a usable file now lies in Documents, yet no module
  // appears.
  EXPECT_EQ(QelDiagInit(nullptr), 0);
  EXPECT_THAT(g_QelLogModules, testing::Each(nullptr));

  EXPECT_EQ(StartLogging(kPlain), 1);
  EXPECT_THAT(g_QelLogModules, testing::Each(testing::NotNull()));
  // A second configuration is turned down while the first is in force, and lines still go to
  // logfile.log.
  EXPECT_EQ(StartLogging("logfilename = other"), 0);
  QelDiagCreateModule(kDefaultModule);
  LPrintAllAssert(kDefaultModule, LL_ASSERT, nullptr, 0, "%s", std::string(3000, 'x').c_str());
  // Of the 3000 characters 1999 remain, and the level's prefix is not counted among them.
  EXPECT_EQ(LinesOf("logfile.log").back(), "<Assert> " + std::string(1999, 'x'));
  EXPECT_EQ(QelDiagRelease(), 1);

  QelDiagShutdown();
  EXPECT_EQ(g_ILogManager, nullptr);
  EXPECT_THAT(g_QelLogModules, testing::Each(nullptr));
  EXPECT_THAT(LinesOf("logfile.log").back(), StartsWith("<LOG_SYS> Process exit: "));
}

TEST(Startup, TheFirstFolderWithAConfigurationWinsAndCoversTheHostsStatics) {
  // The folders come in rising order of precedence. Files from earlier rounds stay in place, so
  // each new one must win over those already there.
  for (const fs::path& path : {InAllUsers(), InUserData(), InDocuments()}) {
    WriteFile(path, kPlain + "logfilename = ini_path found");
    EXPECT_EQ(RunProgram(Peer("Idle")).status, 0);
    // ini_path puts found.log beside the configuration, which shows which of the files was used.
    // The host's lines must lie between the log's opening and its exit line.
    EXPECT_THAT(ReadFile(path.parent_path() / "found.log"),
                MatchesRegex(".*\nhost constructor\nhost destructor\n.*Process exit: [^\n]*\n"));
  }
}

TEST(Startup, TheAllUsersFolderIsNotTrusted) {
  const auto is_ignored = [] { return RunProgram(Peer("Idle")).status == 2; };
  WriteFile("own.ini", "");
  fs::create_directories(InAllUsers().parent_path());
  fs::create_symlink(fs::absolute("own.ini"), InAllUsers());
  EXPECT_TRUE(is_ignored());
  fs::remove(InAllUsers());
  // Opening a FIFO for reading normally blocks until a writer comes, so the peer must turn it down
  // without waiting on it.
  ASSERT_EQ(mkfifo(InAllUsers().c_str(), 0600), 0);
  EXPECT_TRUE(is_ignored());
  // The same file that was refused behind a link is accepted as a regular file, so the link was
  // the reason.
  fs::rename("own.ini", InAllUsers());
  EXPECT_FALSE(is_ignored());
  // Only root can give a file away.
  if (chown(InAllUsers().c_str(), 12345, -1) == 0) {
    // The file is unchanged but for its owner, and that alone rules it out.
    EXPECT_TRUE(is_ignored());
  }
}

TEST(Startup, ThreadsMayLogThroughShutdownAndExit) {
  for (const char* mode : {"", "sharefile = on", "multiprocess = on"}) {
    WriteFile(InDocuments(), kPlain + mode);
    // Only the presence of an argument counts for the peer, not its text.
    for (const Arguments& arguments : {Arguments{}, Arguments{"shut down"}}) {
      EXPECT_EQ(RunProgram(Peer("LogsUntilTheEnd", arguments)).status, 0) << mode;
      // The exit line must be the last one: no thread may add a line after it.
      EXPECT_THAT(LinesOf("logfile.log").back(), StartsWith("<LOG_SYS> Process exit: ")) << mode;
    }
  }
}

TEST(Startup, ApiCallsAndErrorsReachTheLog) {
  ASSERT_EQ(StartLogging(kPlain + R"(messageformat = modulename ":" message crnl pointerdump = off
      begin_moduledef name = kernelapi loglevel = trace_no_mem end_moduledef)"),
            1);
  // This is the number in square brackets in the lines expected below.
  GetRmTLSData()->sid = 7;
  // Lines up to here come from the start of the log, and the comparison skips them.
  const size_t header = LinesOf("logfile.log").size();
  QELAPILOG* call = enter_qelapiLogO("Outer", "n=1", "host.cpp", 1);
  _kQelSetError(API_PARAMETER_ERR, 0, "why", 0, "host.cpp", 2);
  leave_qelapiLogO(call, "Outer", 0x10, "host.cpp", 3);
  HQELFILE file = 0;
  kQelOpenU8("missing", QELF_READ, &file);
  Lines lines = LinesOf("logfile.log");
  // Recording an error looks its code up, which is an API call too.
  EXPECT_EQ(std::erase_if(lines, testing::Matches(testing::HasSubstr("kQelGetErrorInfo"))), 6U);
  // Both the explicit error and the failed open leave an error line, but the latter's goes to the
  // Default module while its call is traced under FileManager. With pointerdump off the pointers
  // read [ptr], which is the same in every run.
  EXPECT_THAT(
      Lines(lines.begin() + header, lines.end()),
      ElementsAre("kernelapi:[7]>Outer(n=1);",
                  MatchesRegex("kernelapi:<Error> host.cpp\\(2\\):error code = 0X8004[0-9A-F]{4} "
                               "\\(API_PARAMETER_ERR\\) \"why\""),
                  "kernelapi:[7] Outer Return 0x10",
                  "FileManager:[7]>kQelOpen(szFilename=missing, dwMode=2, phLog=[ptr], pWd=[ptr]);",
                  MatchesRegex("FileManager:<FatalError> \\[7] kQelOpen Return 0x8004[0-9a-f]{4} "
                               "FILE_NOTFOUND_ERR"),
                  MatchesRegex("Default:<Error> .*\\(FILE_NOTFOUND_ERR\\) .*")));
}

// ApiEnter takes a va_list, so this turns plain arguments into one. It passes ");" as the ending
// each time, which is why the continued line ends in "Call:more);".
void Enter(ILogModule* module, const char* prefix, const char* function, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  module->ApiEnter(prefix, 0, function, format, arguments, ");", LL_TRACE, nullptr, 0);
  va_end(arguments);
}

TEST(Startup, ApiModulesShowTheMemoryAroundACall) {
  ASSERT_EQ(StartLogging(kPlain), 1);
  ILogModule* api = g_QelLogModules[kApiLayerModule];
  Enter(api, "[%i]>%s(", "Call", "%d", 1);
  Enter(api, "[%i] %s:", "Call", "more");
  Enter(api, "[%i]>%s(", "kQelPutImgArea", "");
  api->ApiLeave("[%i] %s Return 0x%x", 0, "Call", 0, LL_TRACE, nullptr, 0);
  const Lines lines = LinesOf("logfile.log");
  // Of the three entries only the first has a memory line before it, and the leave has one after
  // it. The first seven lines belong to the start of the log.
  EXPECT_THAT(Lines(lines.begin() + 7, lines.end()),
              ElementsAre(MatchesRegex("\\{>MEM} .* stacks;"), "[0]>Call(1);", "[0] Call:more);",
                          "[0]>kQelPutImgArea();", "[0] Call Return 0x0",
                          MatchesRegex("\\{<MEM} .* stacks;")));
}

TEST(Startup, TheSampleConfigurationWorks) {
  // The file is read from the source tree, so a change that breaks the example fails here.
  ASSERT_EQ(StartLogging(ReadFile(SourceFile("examples/qeldiag_log.ini"))), 1);
  int retries = 0;
  g_QelLogModules[kDefaultModule]->GetVarInt("retries", &retries);
  EXPECT_EQ(retries, 3);
  EXPECT_NE(g_QelLogModules[kDefaultModule]->CreateMarker("page"), 0U);
  Note("hello");
  EXPECT_THAT(LinesOf("qeldiag.log").back(),
              MatchesRegex(" +[0-9]+ [0-9:.]{12} [0-9]+ TH_0 default +hello"));
}

}  // namespace
}  // namespace qel::test
