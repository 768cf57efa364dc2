/*
 * Compares the cost of a log line that is written, one at a level meant to be dropped, the same
 * text through spdlog, and a single write call with a ready-made line. The formatting loggers
 * count pages upwards, so their text changes from line to line. The bare write does no formatting
 * and shows what the system call alone costs.
 */
#include <fcntl.h>
#include <qeldiag/diagnostics/log_manager.h>
#include <qeldiag/startup/startup.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <string_view>

#include "support/comparison.h"
#include "support/scratch.h"

namespace qel::bench {
namespace {

// On a manager of its own, so that the library's modules stay off for the other benchmarks.
void LogLine(benchmark::State& state, ELogLevel level) {
  // Has to exist, even if empty, before Init is given its name.
  test::WriteFile("bench.ini", "");
  CleanUpLogManager(g_ILogManager);
  ILogMan* manager = nullptr;
  ILogModule* module = nullptr;
  CreateLogMan(&manager);
  manager->Init("bench.ini");
  manager->CreateModule("Bench", &module);
  int page = 0;
  for (auto _ : state) {
    module->PrintAll(level, __FILE__, __LINE__, "page %d of %s is done", ++page, "scan.tif");
  }
  // Released in the reverse order of creation, the module before the manager that made it.
  module->Release();
  manager->Release();
}
BENCHMARK_CAPTURE(LogLine, written, LL_TRACE);
BENCHMARK_CAPTURE(LogLine, dropped, LL_VERBOSE);

void LogLineSpdlog(benchmark::State& state) {
  spdlog::logger logger("Bench",
                        std::make_shared<spdlog::sinks::basic_file_sink_mt>("spdlog.log", true));
  // %g and %# need a source location, which the SPDLOG_LOGGER_INFO macro passes along. The first
  // line starts "1> page 1 of scan.tif is done".
  logger.set_pattern("%vMod: %nSrc: %g%#Time: %H:%M:%S.%e");
  // Flushes after each line, since the loop logs at info. Without it spdlog would be timed filling
  // a buffer.
  logger.flush_on(spdlog::level::info);
  int page = 0;
  for (auto _ : state) {
    ++page;
    SPDLOG_LOGGER_INFO(&logger, "{}> page {} of {} is done", page, page, "scan.tif");
  }
}
BENCHMARK(LogLineSpdlog);

void LogLineBareWrite(benchmark::State& state) {
  constexpr std::string_view kLine =
      "12345> page 12345 of scan.tif is doneMod: BenchSrc: bench/diagnostics/log_bench.cpp28"
      "Time: 10:20:30.400\n";
  // Opened once and truncated, so the loop times just the appending writes.
  const int file = open("bare.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0666);
  for (auto _ : state) benchmark::DoNotOptimize(write(file, kLine.data(), kLine.size()));
  close(file);
}
BENCHMARK(LogLineBareWrite);

const bool compared = Compare({
    {"log line, flushed", "LogLine/written", "spdlog", "LogLineSpdlog", 0.95},
    {"log line, flushed", "LogLine/written", "bare write", "LogLineBareWrite", kNoTarget},
    {"log line, dropped", "LogLine/dropped", "a written one", "LogLine/written", 0.02},
});

}  // namespace
}  // namespace qel::bench
