// Runs the chosen fuzz target on every file of a folder, without the fuzzer.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fuzz_target.h"
#include "support/scratch.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qel::fuzz::Prepare();
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::fprintf(stderr, "%s\n", entry.path().c_str());
    const std::string content = qel::test::ReadFile(entry);
    // A block of exactly this size, so that the sanitizer sees a read past its end.
    const std::vector<uint8_t> input(content.begin(), content.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++replayed;
  }
  return replayed > 0 ? 0 : 1;
}
