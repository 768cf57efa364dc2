/*
 * Reads a 16 MiB file from start to end through the kQel handle functions and through fread, in
 * pieces of 64 bytes and of 64 KiB. Both sides open, read and close the same file in each
 * iteration, so opening and closing are part of the time.
 */
#include <qeldiag/files/file_api.h>

#include <cstdio>
#include <vector>

#include "support/comparison.h"
#include "support/scratch.h"

namespace {

using qel::bench::Compare;

constexpr size_t kFileSize = 16 << 20;

const char* InputFile() {
  // Written once, on the first call, before the caller's timed loop begins.
  static const char* const name = [] {
    qel::test::WriteFile("handle_input", qel::test::RandomBytes(kFileSize));
    return "handle_input";
  }();
  return name;
}

void HandleRead(benchmark::State& state) {
  const char* const name = InputFile();
  std::vector<char> piece(state.range(0));
  for (auto _ : state) {
    HQELFILE file = 0;
    if (kQelOpenU8(name, QELF_READ, &file) != QEL_OK) return state.SkipWithError("cannot open");
    // Starts at 1 merely to enter the loop; a read that delivers nothing ends it. Pieces of 64
    // bytes take 262,144 reads with data and one without, pieces of 64 KiB take 256 and one.
    for (uint32_t count = 1; count != 0;) kQelRead(file, piece.data(), piece.size(), &count);
    kQelClose(file);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void HandleFread(benchmark::State& state) {
  const char* const name = InputFile();
  std::vector<char> piece(state.range(0));
  for (auto _ : state) {
    std::FILE* const file = std::fopen(name, "rb");
    for (size_t count = 1; count != 0;) count = std::fread(piece.data(), 1, piece.size(), file);
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(HandleRead)->Arg(64)->Arg(65536);
BENCHMARK(HandleFread)->Arg(64)->Arg(65536);

const bool compared = Compare({
    {"read a disk file in 64 KiB pieces", "HandleRead/65536", "fread", "HandleFread/65536", 1.1},
    {"read a disk file in 64-byte pieces", "HandleRead/64", "fread", "HandleFread/64", 1.0},
});

}  // namespace
