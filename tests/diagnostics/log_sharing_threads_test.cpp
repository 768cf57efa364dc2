// Real processes that write one log file.
#include <fcntl.h>
#include <qeldiag/startup/startup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "diagnostics/test_log.h"
#include "support/process.h"

namespace qel::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsSupersetOf;
using testing::StartsWith;

constexpr int kThreads = 3;
constexpr int kLinesPerRound = 40;

// Starts logging by the configuration that it is given, and then obeys its input: "round" has each
// thread write numbered lines, "flood" writes until it is killed, "switch <path>" goes on in
// another file, and all else is logged.
QEL_TEST_PEER(LogWriter) {
  QelDiagPathChanged();
  EXPECT_EQ(QelDiagInit(args[0].c_str()), 1);
  Say("ready");
  int first = 0;
  for (std::string order = Hear(); !order.empty(); Say("done"), order = Hear()) {
    if (order == "flood") {
      Say("done");
      for (;;) g_QelLogModules[0]->Log(LL_TRACE, nullptr, 0, "flood");
    } else if (order == "round") {
      std::vector<std::jthread> threads;
      for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([=] {
          for (int i = first; i < first + kLinesPerRound; ++i) {
            *g_QelLogModules[0] << LC_BEGIN << getpid() << '.' << thread << ' ' << i << LC_END;
          }
        });
      }
      first += kLinesPerRound;
    } else if (order.starts_with("switch ")) {
      EXPECT_EQ(g_ILogManager->SetLogFile(order.substr(7).c_str()), S_OK);
    } else {
      g_QelLogModules[0]->Log(LL_TRACE, nullptr, 0, order.c_str());
    }
  }
  return 0;
}

std::string Configuration(const std::string& mode, const std::string& file = "shared") {
  const std::filesystem::path path = std::filesystem::absolute(file + ".ini");
  WriteFile(path, mode + " = on logfilename = \"" + file + R"(" linelength = 0
      messageformat = "#" lognumber " " message crnl
      begin_moduledef name = default end_moduledef)");
  return path;
}

class Writer : public Process {
 public:
  explicit Writer(const std::string& configuration, bool wait = true)
      : Process(Peer("LogWriter", {configuration})) {
    if (wait) AwaitStart();
  }

  void AwaitStart() { EXPECT_EQ(ReadLine(), "ready"); }
  void AwaitDone() { EXPECT_EQ(ReadLine(), "done"); }
  void Do(const std::string& order) {
    WriteLine(order);
    AwaitDone();
  }
  std::string id() const { return std::to_string(pid()); }
};

struct Tally {
  std::map<std::string, int> lines_by_thread;
  std::vector<int> numbers;
  int headers = 0;
  int arrivals = 0;
};

// Also checks that every line is whole and comes once, in its thread's order.
Tally ReadSharedLog() {
  Tally tally;
  for (const std::string& line : LinesOf("shared.log")) {
    tally.headers += line.starts_with("Log file generated");
    tally.arrivals += line.starts_with("<LOG_SYS> New process: ");
    if (!line.starts_with('#') || line.ends_with(" flood")) continue;
    std::istringstream fields(line.substr(1));
    std::string thread;
    int index = -1;
    fields >> tally.numbers.emplace_back() >> thread >> index;
    EXPECT_TRUE(fields.eof()) << line;
    EXPECT_EQ(index, tally.lines_by_thread[thread]++) << line;
  }
  return tally;
}

class LogSharing : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Modes, LogSharing, testing::Values("sharefile", "multiprocess"));

TEST_P(LogSharing, EightWritersLoseNothingWhileTheyLeaveOneByOne) {
  WriteFile("shared.log", "#0 stale 5\n");
  const std::string configuration = Configuration(GetParam());
  std::deque<Writer> writers;
  for (int i = 0; i < 8; ++i) writers.emplace_back(configuration, /*wait=*/false);
  for (Writer& writer : writers) writer.AwaitStart();
  std::map<std::string, int> expected;
  // Each leaves as soon as its own round is over, so every server but the last does so under fire.
  for (; !writers.empty(); writers.pop_front()) {
    for (Writer& writer : writers) {
      writer.WriteLine("round");
      for (int t = 0; t < kThreads; ++t)
        expected[writer.id() + "." + std::to_string(t)] += kLinesPerRound;
    }
    EXPECT_EQ(writers.front().Wait().status, 0);
  }
  const Tally tally = ReadSharedLog();
  EXPECT_EQ(tally.lines_by_thread, expected);
  EXPECT_EQ(tally.headers, 1);
  EXPECT_EQ(tally.arrivals, 8);
  if (GetParam() == "multiprocess") {
    EXPECT_EQ(std::ranges::adjacent_find(tally.numbers, std::greater_equal()), tally.numbers.end());
  }
}

TEST_P(LogSharing, TheRestGoOnAfterAKillAndTheNextRunStartsClean) {
  const std::string configuration = Configuration(GetParam());
  Writer victim(configuration);
  std::deque<Writer> writers;
  for (int i = 0; i < 3; ++i) writers.emplace_back(configuration);
  // It is the server, and nearly always holds the semaphore or the channel's lock.
  victim.Do("flood");
  writers.front().Do("round");
  victim.Kill();
  for (Writer& writer : writers) writer.WriteLine("round");
  for (Writer& writer : writers) writer.AwaitDone();
  EXPECT_EQ(ReadSharedLog().numbers.size(), 4U * kThreads * kLinesPerRound);

  for (Writer& writer : writers) writer.Kill();
  const Writer next(configuration);
  EXPECT_EQ(ReadSharedLog().arrivals, 1);
}

TEST_P(LogSharing, AForkedChildLogsAndLeavesItsParentAlone) {
  TestLog log(GetParam() + " = on");
  log->Log(LL_TRACE, nullptr, 0, "before");
  std::fflush(nullptr);
  if (ForkWhenQuiet() == 0) {
    log->Log(LL_TRACE, nullptr, 0, "child");
    std::exit(0);
  }
  wait(nullptr);
  log->Log(LL_TRACE, nullptr, 0, "parent");
  EXPECT_EQ(log.Take(), "before\nchild\nparent\n");
}

TEST(LogServer, HandsTheFileToItsFirstClient) {
  Writer server(Configuration("multiprocess"));
  Writer heir(Configuration("multiprocess", "SHARED"));
  Writer third(Configuration("multiprocess"));
  const std::string huge(30000, 'x');
  third.Do(huge);
  const Lines ids = {server.id(), heir.id(), third.id()};
  server.Wait();
  third.Do("after");
  const Lines lines = LinesOf("shared.log");
  EXPECT_THAT(
      Lines(lines.begin() + 7, lines.end()),
      ElementsAre("<LOG_SYS> New client (PID " + ids[1] + ") attached to (PID " + ids[0] + ").",
                  StartsWith("<LOG_SYS> New process: "),
                  "<LOG_SYS> New client (PID " + ids[2] + ") attached to (PID " + ids[0] + ").",
                  StartsWith("<LOG_SYS> New process: "), "#0 " + huge,
                  StartsWith("<LOG_SYS> Process exit: "),
                  "<LOG_SYS> New log file server: (PID " + ids[1] + ").", "#1 after"));
  EXPECT_FALSE(std::filesystem::exists("SHARED.log"));
}

TEST(LogServer, KilledUnderItsClientsItCostsAtMostOneLine) {
  const std::string configuration = Configuration("multiprocess");
  Writer server(configuration);
  Writer client(configuration);
  for (int round = 0; round < 10; ++round) client.WriteLine("round");
  client.AwaitDone();
  server.Kill();
  EXPECT_EQ(client.Wait().status, 0);
  std::set<std::string> messages;
  for (const std::string& line : LinesOf("shared.log")) {
    if (!line.starts_with('#')) continue;
    EXPECT_TRUE(messages.insert(line.substr(line.find(' '))).second) << line;
  }
  EXPECT_GE(messages.size(), 10U * kThreads * kLinesPerRound - 1);
}

void StopAndWait(Process& process) {
  kill(process.pid(), SIGSTOP);
  waitpid(process.pid(), nullptr, WUNTRACED);
}

// Every writer logs a round at once; how long each took.
std::vector<std::chrono::milliseconds> TimedRounds(std::deque<Writer>& writers) {
  using std::chrono::steady_clock;
  std::vector<std::future<std::chrono::milliseconds>> rounds;
  for (Writer& writer : writers) {
    rounds.push_back(std::async(std::launch::async, [&writer] {
      const steady_clock::time_point start = steady_clock::now();
      writer.Do("round");
      return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
    }));
  }
  std::vector<std::chrono::milliseconds> taken;
  for (auto& round : rounds) taken.push_back(round.get());
  return taken;
}

// As a debugger stops it: between lines, or while it floods the file and so most likely holds the
// channel's lock or is in the middle of an exchange. Its clients wait for it once at most, however
// they queue behind each other, and a process that writes another file not at all. Once it goes on
// or is killed, every line is in the file.
struct Stop {
  int then;
  bool flooding;
};
class StoppedServer : public testing::TestWithParam<Stop> {};
INSTANTIATE_TEST_SUITE_P(ThenContinuedOrKilled, StoppedServer,
                         testing::Values(Stop{SIGCONT, false}, Stop{SIGKILL, false},
                                         Stop{SIGCONT, true}, Stop{SIGKILL, true}));

TEST_P(StoppedServer, CostsItsClientsOneWaitAndOthersNone) {
  using std::chrono::milliseconds;
  // One wait of about a second, with room for a loaded machine; two would exceed it.
  constexpr milliseconds kOneWait(1500);
  const std::string configuration = Configuration("multiprocess");
  Writer server(configuration);
  std::deque<Writer> writers;
  for (int i = 0; i < 2; ++i) writers.emplace_back(configuration);
  Writer& other = writers.emplace_back(Configuration("multiprocess", "other"));
  if (GetParam().flooding) {
    server.Do("flood");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StopAndWait(server);

  const std::vector<milliseconds> taken = TimedRounds(writers);
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_LT(taken[i].count(), (i + 1 == taken.size() ? kOneWait / 3 : kOneWait).count());
  }

  kill(server.pid(), GetParam().then);
  std::map<std::string, int> expected;
  for (Writer& writer : writers) {
    if (&writer == &other) continue;
    writer.Do("round");
    for (int t = 0; t < kThreads; ++t) {
      expected[writer.id() + "." + std::to_string(t)] += 2 * kLinesPerRound;
    }
  }
  for (Writer& writer : writers) EXPECT_EQ(writer.Wait().status, 0);
  if (GetParam().flooding) kill(server.pid(), SIGKILL);
  const bool killed = GetParam().then == SIGKILL || GetParam().flooding;
  EXPECT_EQ(server.Wait().status, killed ? 128 + SIGKILL : 0);
  const int others = static_cast<int>(std::ranges::count_if(
      LinesOf("other.log"), [](const std::string& line) { return line.starts_with('#'); }));
  EXPECT_EQ(others, kThreads * kLinesPerRound);
  EXPECT_EQ(ReadSharedLog().lines_by_thread, expected);
}

// A client stopped while it floods the file, and so most likely in the middle of a Session, costs
// every other process one wait in all, however many of its threads log.
class StoppedClient : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(ThenContinuedOrKilled, StoppedClient, testing::Values(SIGCONT, SIGKILL));

TEST_P(StoppedClient, CostsTheOthersOneWait) {
  using std::chrono::milliseconds;
  constexpr milliseconds kOneWait(1500);
  const std::string configuration = Configuration("multiprocess");
  std::deque<Writer> writers;
  for (int i = 0; i < 3; ++i) writers.emplace_back(configuration);
  Writer victim(configuration);
  victim.Do("flood");
  std::this_thread::sleep_for(milliseconds(50));
  StopAndWait(victim);

  for (int round = 0; round < 2; ++round) {
    for (const milliseconds taken : TimedRounds(writers)) {
      EXPECT_LT(taken.count(), (round == 0 ? kOneWait : kOneWait / 3).count());
    }
  }
  kill(victim.pid(), GetParam());
  if (GetParam() == SIGCONT) kill(victim.pid(), SIGKILL);
  std::map<std::string, int> expected;
  for (Writer& writer : writers) {
    writer.Do("round");
    for (int t = 0; t < kThreads; ++t) {
      expected[writer.id() + "." + std::to_string(t)] += 3 * kLinesPerRound;
    }
  }
  for (Writer& writer : writers) EXPECT_EQ(writer.Wait().status, 0);
  EXPECT_EQ(ReadSharedLog().lines_by_thread, expected);
}

// A log writer whose calls of `call` on `file` strace follows, stopping it at the `nth`.
Arguments StoppedAt(const std::string& file, const char* call, int nth,
                    const std::string& configuration) {
  Arguments traced = {
      "strace",
      "-f",
      "-qq",
      "-o",
      "/dev/null",
      "-P",
      file,
      "-e",
      std::string("trace=") + call,
      "-e",
      std::string("inject=") + call + ":signal=SIGSTOP:when=" + std::to_string(nth)};
  const Arguments peer = Peer("LogWriter", {configuration});
  traced.insert(traced.end(), peer.begin(), peer.end());
  return traced;
}

// The process that the tracer started, once it runs this program, or 0 before. The tracer forks
// children of its own as it starts, to try what the kernel offers, and they stop themselves too.
int ChildOf(int tracer) {
  const std::string task =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  std::istringstream children(std::filesystem::exists(task) ? ReadFile(task) : "");
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  for (int child = 0; children >> child;) {
    const auto path = "/proc/" + std::to_string(child) + "/exe";
    if (std::filesystem::read_symlink(path, ignored) == self) return child;
  }
  return 0;
}

bool IsStopped(int pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const char state = stat[stat.rfind(')') + 2];
  return state == 't' || state == 'T';
}

// The server is stopped as it begins to handle a message of a client's: the tracer stops it once it
// has the channel's delivery mutex. That message is the 50th, which gives a client's line its
// number, or hands the server the line. Continued, the server must not write the line long after
// its sender went on; killed, it must not take the line along.
class StoppedInTheHandler : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(ThenContinuedOrKilled, StoppedInTheHandler,
                         testing::Values(SIGCONT, SIGKILL));

TEST_P(StoppedInTheHandler, TheSenderWritesItsLineOnceAndInOrder) {
  const char* const run_time = std::getenv("XDG_RUNTIME_DIR");
  if (run_time == nullptr) GTEST_SKIP() << "where the named objects are is not known";
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace stops the server";
  const std::string configuration = Configuration("multiprocess");
  const std::string delivery = std::string(run_time) + "/qeldiag-objects/mutex.LogMapFile_delivery";
  // The listener takes and leaves the delivery mutex once for each message.
  Process tracer(StoppedAt(delivery, "fcntl", 99, configuration));
  ASSERT_EQ(tracer.ReadLine(), "ready");
  const int server = ChildOf(tracer.pid());
  Writer client(configuration);
  const std::string id = client.id();
  client.Do("round");
  ASSERT_TRUE(IsStopped(server));
  {
    const int mutex = open(delivery.c_str(), O_RDWR | O_CLOEXEC);
    struct flock claim = {
        .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 2, .l_len = 1, .l_pid = 0};
    ASSERT_EQ(fcntl(mutex, F_OFD_GETLK, &claim), 0);
    close(mutex);
    ASSERT_EQ(claim.l_type, F_WRLCK) << "the server is not in a handler";
  }
  kill(server, GetParam());
  client.Do("round");
  EXPECT_EQ(client.Wait().status, 0);
  tracer.Wait();
  std::map<std::string, int> expected;
  for (int t = 0; t < kThreads; ++t) expected[id + "." + std::to_string(t)] = 2 * kLinesPerRound;
  EXPECT_EQ(ReadSharedLog().lines_by_thread, expected);
}

// Where each process opens and closes the file for each line, the tracer stops one as it writes,
// and so while it holds the file's semaphore. The others wait for it once, for a second.
TEST(LogSharing, AWriterStoppedWithTheSemaphoreCostsTheOthersOneWait) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace stops the process";
  using std::chrono::milliseconds;
  const std::string configuration = Configuration("sharefile");
  Process tracer(StoppedAt(std::filesystem::absolute("shared.log"), "write", 5, configuration));
  ASSERT_EQ(tracer.ReadLine(), "ready");
  tracer.WriteLine("round");
  std::deque<Writer> writers;
  std::vector<std::future<milliseconds>> rounds;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Writer& writer = writers.emplace_back(configuration);
    rounds.push_back(std::async(std::launch::async, [&writer, start] {
      writer.Do("round");
      return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }));
  }
  // As it starts, and then for its lines.
  for (std::future<milliseconds>& round : rounds) EXPECT_LT(round.get().count(), 1500);
  const int stopped = ChildOf(tracer.pid());
  kill(stopped, SIGKILL);
  tracer.Wait();
  for (Writer& writer : writers) EXPECT_EQ(writer.Wait().status, 0);
}

// The tracer stops a process as it opens the channel's lock, while it alone may open or close
// that lock's file. Another process starts all the same, and logs.
TEST(LogServer, OneStoppedAsItOpensTheChannelHoldsNobodyUp) {
  const char* const run_time = std::getenv("XDG_RUNTIME_DIR");
  if (run_time == nullptr) GTEST_SKIP() << "where the named objects are is not known";
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace stops the process";
  const std::string configuration = Configuration("multiprocess");
  const std::string lock = std::string(run_time) + "/qeldiag-objects/mutex.LogMapFile_mutex";
  Process tracer(StoppedAt(lock, "fcntl", 3, configuration));
  int stopped = 0;
  for (int tries = 0; tries < 500 && stopped == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const int child = ChildOf(tracer.pid()); child != 0 && IsStopped(child)) stopped = child;
  }
  ASSERT_NE(stopped, 0) << "the tracer did not stop it";
  Writer other(configuration, /*wait=*/false);
  std::future<std::string> ready = std::async(std::launch::async, [&] { return other.ReadLine(); });
  const bool started = ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  kill(stopped, SIGKILL);
  EXPECT_TRUE(started);
  EXPECT_EQ(ready.get(), "ready");
  other.Do("after");
  EXPECT_EQ(other.Wait().status, 0);
  tracer.Wait();
  EXPECT_THAT(ReadFile("shared.log"), testing::HasSubstr("#0 after\n"));
}

// Its clients follow it, since it numbers their lines.
TEST(LogServer, TakesItsClientsAlongToAnotherFile) {
  const std::string configuration = Configuration("multiprocess");
  Writer server(configuration);
  Writer client(configuration);
  client.Do("before");
  server.Do("switch " + std::filesystem::absolute("next").string());
  client.Do("after");
  server.Do("server");
  EXPECT_THAT(ReadFile("shared.log"), EndsWith("#0 before\n"));
  EXPECT_THAT(ReadFile("next.log"), EndsWith("#1 after\n#2 server\n"));
}

TEST(LogServer, PathsWithOneHashStayApart) {
  Writer first(Configuration("multiprocess", "a12"));
  Writer second(Configuration("multiprocess", "a21"));
  Writer client(Configuration("multiprocess", "a21"));
  second.Do("second");
  client.Do("client");
  EXPECT_THAT(ReadFile("a21.log"), EndsWith("#0 second\n#1 client\n"));
  EXPECT_EQ(LinesOf("a12.log").size(), 7U);
}

TEST(LogServer, WithoutAFreeSlotAProcessAppends) {
  const std::string configuration = Configuration("multiprocess");
  std::deque<TestLog> others;
  for (int slot = 0; slot < 20; ++slot)
    others.emplace_back("multiprocess = on logfilename = shared");
  others.back()->Log(LL_TRACE, nullptr, 0, "early");
  Writer late(configuration);
  late.Do("late");
  // Nor does the next server take the file from it.
  others.clear();
  const Writer next(configuration);
  EXPECT_THAT(LinesOf("shared.log"), IsSupersetOf({"early", "#0 late"}));
}

TEST(LogMonitor, ListsModulesAndReceivesLines) {
  setenv("TZ", "AAA5BBB,J1/0,J365/25", 1);  // Daylight saving all the year.
  tzset();
  std::optional<TestLog> log(std::in_place, "multiprocess = on",
                             "output = monitor loglevel = event");
  Process monitor({kPython, "-B", SourceFile("tests/diagnostics/log_monitor.py")});
  EXPECT_EQ(monitor.ReadLine(), "module m level 4 state 1 outputs 2 assert 1");
  (*log)->HexDump(LL_ERROR, "f.cpp", 12, "hello", "\1\2", 2);
  EXPECT_EQ(monitor.ReadLine(), "0 2 12 <Error> hello|hello|m|f.cpp|diagnostics_tests|TH_0|0102");
  (*log)->Log(LL_ERROR, nullptr, 0, ("|" + std::string(20000, 'x')).c_str());
  EXPECT_EQ(log->Take(), "");
  { const TestLog newcomer("multiprocess = on logfilename = other"); }
  log.reset();
  const Outcome outcome = monitor.Wait();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(std::ranges::count(outcome.output, 'x'), 2 * 20000);
  EXPECT_THAT(outcome.output, EndsWith("hello 2\ngoodbye 2\ngoodbye 0\n"));
}

// Names made and forgotten on many threads at once, some in several spellings, while lines go out
// through a module of one of them that another thread holds.
TEST(LogThreads, NamesComeAndGoWhileOthersLogThroughThem) {
  TestLog log("autocreatemodules = on");
  ILogModule* held = nullptr;
  ASSERT_EQ(log.manager()->CreateModule("Shared", &held), S_OK);
  constexpr int kNames = 2000;
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
      threads.emplace_back([&, thread] {
        for (int i = 0; i < kNames; ++i) {
          const std::string name = (thread % 2 == 0 ? "doc" : "DOC") + std::to_string(i % 50);
          for (const char* each : {name.c_str(), "SHARED"}) {
            ILogModule* module = nullptr;
            ASSERT_EQ(log.manager()->CreateModule(each, &module), S_OK);
            module->Log(LL_TRACE, nullptr, 0, "made");
            module->Release();
          }
          held->Log(LL_TRACE, nullptr, 0, "held");
        }
      });
    }
  }
  held->Release();
  EXPECT_EQ(std::ranges::count(log.Take(), '\n'), 4 * 3 * kNames);
}

TEST(LogThreads, LinesSurviveSwitchesOfTheFileAndHaveDistinctNumbers) {
  TestLog log("appendfile = on messageformat = \"#\" lognumber crnl");
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
      threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          ILogModule* module = nullptr;
          log.manager()->CreateModule("m", &module);
          module->PrintAll(LL_TRACE, nullptr, 0, "");
          module->Release();
        }
      });
    }
    for (int i = 0; i < 100; ++i) log.manager()->SetLogFile("logfile");
  }
  std::string expected;
  for (int number = 0; number < 1200; ++number) expected += "#" + std::to_string(number) + "\n";
  EXPECT_EQ(log.Take(), expected);
}

}  // namespace
}  // namespace qel::test
