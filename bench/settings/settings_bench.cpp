#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/handles.h>
#include <qeldiag/settings/tree.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/comparison.h"

namespace {

// Locks take short cuts until a process has had a second thread.
void Start(const benchmark::State&) {
  std::thread([] {}).join();
  RmInitSettingsCollection();
}

void End(const benchmark::State&) { RmQuitSettingsCollection(); }

// A setting that has been written, which is the dearest to read.
void SettingsReadInt(benchmark::State& state) {
  CIntSetting dpi("Scan.Dpi", 0, 300);
  dpi = 600;
  for (auto _ : state) benchmark::DoNotOptimize(static_cast<int>(dpi));
}

void SettingsMutexPair(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) const std::lock_guard guard(mutex);
}

BENCHMARK(SettingsReadInt)->Setup(Start)->Teardown(End);
BENCHMARK(SettingsMutexPair)->Setup(Start)->Teardown(End);

// All under one node, and into a memory file, so that no fixed cost flatters the ratio.
void SettingsDeclareSaveLoad(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < state.range(); ++i) names.push_back("Many.Setting" + std::to_string(i));
  for (auto _ : state) {
    for (const std::string& name : names) CIntSetting(name.c_str(), USER, 0) = 1;
    CStsTreeNode* top = StsManRoot->SearchChildNode("Many", nullptr);
    if (top->SaveSubtree("*many", false, false) != 1 ||
        StsManRoot->LoadSubtree("*many", nullptr) != 1) {
      state.SkipWithError("not saved and loaded");
    }
    state.PauseTiming();
    top->DeleteAllChildren(false);
    state.ResumeTiming();
  }
}

BENCHMARK(SettingsDeclareSaveLoad)->Arg(10'000)->Arg(100'000)->Setup(Start)->Teardown(End);

const bool compared = qel::bench::Compare({
    {"read an int setting", "SettingsReadInt", "std::recursive_mutex", "SettingsMutexPair", 1.5},
    {"declare, save and load 100,000 settings", "SettingsDeclareSaveLoad/100000", "10,000 of them",
     "SettingsDeclareSaveLoad/10000", 15},
});

}  // namespace
