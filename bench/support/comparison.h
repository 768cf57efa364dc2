// Speed is shown as a ratio to a yardstick measured in the same run. Each comparison is one row of
// the table that ends the run.
#pragma once

#include <benchmark/benchmark.h>

namespace qel::bench {

// Shown for information only.
inline constexpr double kNoTarget = 0;

// `ours` and `yardstick` name benchmarks, with their arguments ("Append/64", "Small/threads:4").
// Their best wall times per iteration are compared.
struct Comparison {
  const char* work;
  const char* ours;
  const char* yardstick_label;
  const char* yardstick;
  double target;  // The highest acceptable ratio.
};

// Call it at namespace scope:
//   const bool compared = Compare({{"enter + leave", "Lock", "std::mutex", "StdMutex", 1.1}});
bool Compare(std::initializer_list<Comparison> comparisons);

}  // namespace qel::bench
