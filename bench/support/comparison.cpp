/*
 * Runs the benchmarks and then prints how their times compare. Compare fills a shared list while
 * namespace-scope constants are initialised, before main; BestTimes then stores the fastest run of
 * each benchmark under its name, and PrintTable joins the two by that name. A missed target only
 * marks its row: the exit status is 1 only when a run reported an error.
 */
#include "support/comparison.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qel::bench {
namespace {

// A function's static is built on first use, so Compare can be called from another source file's
// initialisers, whatever order those run in.
std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

// Steps down a unit until the number is at least 1: 0.0000025 s becomes 0.0025 ms, then 2.5 us.
// Anything shorter than 1 ns stays in ns.
std::string Duration(double seconds) {
  const char* unit = "s";
  for (const char* smaller : {"ms", "us", "ns"}) {
    if (seconds >= 1) break;
    seconds *= 1000;
    unit = smaller;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", seconds, unit);
  return text;
}

// Keeps the best of each benchmark's repetitions: noise only ever adds time.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  BestTimes() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the library also reports means, medians and the like, as runs of another
    // type; they are no measurements to choose from.
    if (runs.empty() || runs.front().run_type != Run::RT_Iteration) return;
    const Run& best = *std::ranges::min_element(runs, {}, &Run::GetAdjustedRealTime);
    ConsoleReporter::ReportRuns({best});
    if (std::ranges::any_of(runs, &Run::error_occurred)) {
      failed_ = true;
      return;
    }
    // Only function, arguments and threads form the key, as in "Small/threads:4". Any further part
    // would keep a Comparison from finding its benchmark.
    std::string name = best.run_name.function_name;
    for (const std::string& piece : {best.run_name.args, best.run_name.threads}) {
      if (!piece.empty()) name += "/" + piece;
    }
    seconds_[name] = best.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(best.time_unit);
  }

  void PrintTable() const {
    std::printf("\n| %-58s | %9s | %-36s | %6s | %-13s |\n", "work", "ours", "yardstick", "ratio",
                "target");
    std::printf("|---|---:|---|---:|---|\n");
    for (const Comparison& row : Comparisons()) {
      // A filter on the command line may have left out either side, and then there is no ratio to
      // show.
      if (!seconds_.contains(row.ours) || !seconds_.contains(row.yardstick)) continue;
      const double ours = seconds_.at(row.ours);
      const double yardstick = seconds_.at(row.yardstick);
      const double ratio = ours / yardstick;
      char target[32] = "";
      if (row.target != kNoTarget) {
        std::snprintf(target, sizeof target, "%gx%s", row.target,
                      ratio > row.target ? " MISSED" : "");
      }
      const std::string against = std::string(row.yardstick_label) + ", " + Duration(yardstick);
      std::printf("| %-58s | %9s | %-36s | %5.*fx | %-13s |\n", row.work, Duration(ours).c_str(),
                  against.c_str(), ratio < 0.1 ? 3 : 2, ratio, target);
    }
  }

  bool failed() const { return failed_; }

 private:
  std::map<std::string, double> seconds_;
  bool failed_ = false;
};

}  // namespace

bool Compare(std::initializer_list<Comparison> comparisons) {
  Comparisons().insert(Comparisons().end(), comparisons);
  return true;
}

}  // namespace qel::bench

int main(int argc, char** argv) {
  // Short repetitions in random order spread the machine's noise over both sides of a ratio.
  std::string defaults[] = {"--benchmark_repetitions=7", "--benchmark_min_time=0.1",
                            "--benchmark_enable_random_interleaving=true"};
  std::vector<char*> arguments = {argv[0]};
  for (std::string& option : defaults) arguments.push_back(option.data());
  // The user's own options follow the defaults, so that a flag given twice takes the user's value.
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  argc = static_cast<int>(arguments.size());
  benchmark::Initialize(&argc, arguments.data());

  qel::bench::BestTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.PrintTable();
  return times.failed() ? 1 : 0;
}
