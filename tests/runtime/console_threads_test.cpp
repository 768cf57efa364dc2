/*
 * Checks which bytes the print functions deliver to pipes, terminals and files, and what they
 * return and report when a stream refuses. Peers run as programs of their own, so that their whole
 * standard output can be compared with the expected text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/printf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/reports.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::test {
namespace {

// Writes to its standard output, or to the terminal that it is given, and ends without flushing.
QEL_TEST_PEER(ColouredText) {
  if (!args.empty()) dup2(open(args[0].c_str(), O_WRONLY | O_NOCTTY), STDOUT_FILENO);
  fputws_r(u"\x1B[31mré\x1B[0md \x1B(\x1B[m", stdout);
  fputs_r("\x1B[1mé", stdout);
  fwprintf_rt(stdout, u"%s.", u"€");
  // _exit does not flush stdio, so a pipe needs this call. The terminal case goes without it, so
  // the text must already have arrived unaided.
  if (args.empty()) std::fflush(stdout);
  _exit(0);
}

constexpr char kColoured[] = "\x1B[31mré\x1B[0md \x1B(\x1B[m\x1B[1mé€.";

std::string ShownOnTerminal(const std::string& type) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_EQ(unlockpt(terminal), 0);
  RunProgram(Peer("ColouredText", {ptsname(terminal)}), {"TERM=" + type});
  std::string shown;
  // This process never opens the other end, so the read fails and ends the loop once the peer has
  // exited.
  for (char c; read(terminal, &c, 1) == 1;) shown += c;
  close(terminal);
  return shown;
}

TEST(Console, StandardStreamsGetUtf8AndOnlyDumbTerminalsLoseEscapes) {
  EXPECT_EQ(RunProgram(Peer("ColouredText"), {"TERM=dumb"}).output, kColoured);
  EXPECT_EQ(ShownOnTerminal("xterm"), kColoured);
  // The three colour sequences go, but the escape before the parenthesis stays together with the
  // [m after it.
  EXPECT_EQ(ShownOnTerminal("dumb"), "réd \x1B(\x1B[mé€.");
}

TEST(Console, FilesGetTheTextAsItIs) {
  FILE* const file = std::fopen("text", "w");
  EXPECT_EQ(fprintf_r(file, "%S", u"é"), 2);
  EXPECT_EQ(fwprintf_r(file, u"%s", "\x1B[€"), 3);
  EXPECT_EQ(fputws_r(u"", file), 0);
  std::fclose(file);
  // The narrow é is two UTF-8 bytes and the three wide characters are six UTF-16 bytes, hence the
  // length 8, needed because of the zeros.
  EXPECT_EQ(ReadFile("text"), std::string("é\x1B\0[\0\xAC\x20", 8));
}

TEST(Console, ReportsAStreamThatRefuses) {
  Reports reports;
  FILE* const file = std::fopen("/dev/null", "r");
  EXPECT_EQ(fprintf_r(file, "a"), -1);
  EXPECT_EQ(fwprintf_r(file, u"a"), -1);
  EXPECT_EQ(reports.Take(), "prf_r fputs,prf_r fputws");
  std::fclose(file);
}

QEL_TEST_PEER(ManyWriters) {
  std::vector<std::jthread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([] {
      for (int line = 0; line < 100; ++line) {
        set_invalid_parameter_CB([](const char*) {});
        fwprintf_r(stdout, u"%+u\n", 1);
      }
    });
  }
  return 0;
}

TEST(Console, ThreadsWriteAndReportAtOnce) {
  const Outcome outcome = RunProgram(Peer("ManyWriters"));
  EXPECT_EQ(outcome.status, 0);
  // Four writers of 100 lines each.
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 400);
}

}  // namespace
}  // namespace qel::test
