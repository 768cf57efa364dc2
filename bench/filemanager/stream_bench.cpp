/*
 * Measures file manager streams on a plain file, on a stream inside a compound file and in memory,
 * with stdio as the yardstick for plain files. The path picks the kind: "large" is a plain file,
 * "large|s" a stream within the file of that name, and "*appended" a stream in memory. The disk
 * benchmarks share the name "large", so each must remove it before the next one starts. They also
 * share g_piece, as the source of writes and the target of reads.
 */
#include <malloc.h>
#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/filemanager/storage.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "support/comparison.h"

namespace qel::bench {
namespace {

constexpr uint32_t kPieceSize = 64 << 10;
constexpr int kPieces = 4096;  // 256 MiB.
char g_piece[kPieceSize];

CFMStreamExcp& Open(CFMStreamExcp& stream, const char* path, uint32_t mode) {
  InitFileManager(false);
  // InitFileManager runs on each call, so benchmarks that open through here need no set-up of
  // their own.
  stream.Open(path, mode, FMO_CHECKED);
  return stream;
}

void Fill(const char* path, int pieces = kPieces) {
  CFMStreamExcp stream;
  Open(stream, path, FM_RDWR | FM_CREATEPATH);
  for (int i = 0; i < pieces; ++i) stream.Write(g_piece, kPieceSize);
  // Closed here so that the closing work counts as part of a timed fill, and so that readers open
  // a finished file.
  stream.Close();
}

void FillByStdio() {
  std::FILE* file = std::fopen("large", "w+b");
  for (int i = 0; i < kPieces; ++i) std::fwrite(g_piece, 1, kPieceSize, file);
  std::fclose(file);
}

double ResidentMiB() {
  double pages = 0;
  // The first number in statm is the total size and the second the resident part, both in pages.
  // Reading twice into one variable keeps the second.
  std::ifstream("/proc/self/statm") >> pages >> pages;
  // Holds for pages of 4 KiB, of which 256 make a MiB.
  return pages / 256;
}

void TimeFilling(benchmark::State& state, auto fill) {
  for (auto _ : state) {
    fill();
    state.PauseTiming();
    // Deleted with the clock stopped, so that each round creates the file anew and the deletion
    // costs nothing.
    std::remove("large");
    state.ResumeTiming();
  }
}

void StreamWrite(benchmark::State& state, const char* path) {
  TimeFilling(state, [&] { Fill(path); });
}

void StreamWriteStdio(benchmark::State& state) { TimeFilling(state, FillByStdio); }

void StreamRead(benchmark::State& state, const char* path) {
  // Taken before the fill, so grown_MiB includes memory that the fill leaves behind as well as
  // what reading adds.
  const double before = ResidentMiB();
  Fill(path);
  CFMStreamExcp stream;
  for (auto _ : state) {
    Open(stream, path, FM_READ | FM_SHARE_DENY_WRITE);
    while (stream.Read(g_piece, kPieceSize) > 0) continue;
  }
  state.counters["grown_MiB"] = ResidentMiB() - before;
  std::remove("large");
}

void StreamReadStdio(benchmark::State& state) {
  FillByStdio();
  for (auto _ : state) {
    std::FILE* file = std::fopen("large", "rb");
    while (std::fread(g_piece, 1, kPieceSize, file) > 0) continue;
    std::fclose(file);
  }
  std::remove("large");
}

void StreamSeek(benchmark::State& state) {
  Fill("large|s", state.range(0));
  CFMStreamExcp stream;
  Open(stream, "large|s", FM_READ);
  std::minstd_rand random;
  // Reads one byte at a random offset inside the stream. With 4096 pieces the offsets lie below
  // 268,435,456, well within the generator's range, so any part can be hit. The default seed
  // repeats the same sequence in each run.
  for (auto _ : state) stream.Read(g_piece, 1, random() % (state.range(0) * kPieceSize));
  std::remove("large");
}

void StreamAppends(benchmark::State& state) {
  constexpr uint32_t kSmall = 64;
  for (auto _ : state) {
    CFMStreamExcp stream;
    Open(stream, "*appended", FM_RDWR);
    // For an argument of 8 this makes 131,072 appends of 64 bytes, for 64 eight times as many.
    for (int64_t size = 0; size < state.range(0) << 20; size += kSmall)
      stream.Write(g_piece, kSmall);
    stream.Close();
    // The stream is removed by name, so the next round starts from nothing instead of from the
    // earlier bytes.
    CFMUtil::RemoveStream("*appended", false);
    // Else the heap serves the smaller size from pages that it has kept, and the larger from new.
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
  }
}

void StreamsInStorage(benchmark::State& state) {
  InitFileManager(false);
  TimeFilling(state, [&] {
    // Both objects live inside the lambda, so their destruction, the stream first and then the
    // root, is timed and is over before TimeFilling deletes the file.
    CFMStorageExcp root(u"large|", FM_CREATE | FM_RDWR, FMO_CHECKED);
    CFMStreamExcp stream;
    for (int i = 0; i < state.range(0); ++i) {
      root.CreateStream(std::to_string(i).c_str(), FM_RDWR, stream, FMO_CHECKED);
      stream.Write(g_piece, 100);
    }
  });
}

BENCHMARK_CAPTURE(StreamWrite, plain, "large");
BENCHMARK_CAPTURE(StreamWrite, compound, "large|s");
BENCHMARK(StreamWriteStdio);
BENCHMARK_CAPTURE(StreamRead, plain, "large");
BENCHMARK_CAPTURE(StreamRead, compound, "large|s");
BENCHMARK(StreamReadStdio);
BENCHMARK(StreamSeek)->Arg(256)->Arg(kPieces);
BENCHMARK(StreamAppends)->Arg(8)->Arg(64);
BENCHMARK(StreamsInStorage)->Arg(2000)->Arg(20000);

// The last three rows set a benchmark against itself at a smaller size to show how cost grows.
// Time in proportion to size would give 8 for the appends, where the row says 16, and 10 for the
// storage streams, where it says 15.
const bool compared = Compare({
    {"checked stream, 64 KiB writes", "StreamWrite/plain", "fwrite", "StreamWriteStdio", 1.15},
    {"checked stream, 64 KiB reads", "StreamRead/plain", "fread", "StreamReadStdio", 1.15},
    {"compound stream, writes", "StreamWrite/compound", "plain file", "StreamWrite/plain", 1.3},
    {"compound stream, reads", "StreamRead/compound", "plain file", "StreamRead/plain", 1.3},
    {"compound seek in 256 MiB", "StreamSeek/4096", "in 16 MiB", "StreamSeek/256", 3},
    {"memory appends to 64 MiB", "StreamAppends/64", "to 8 MiB", "StreamAppends/8", 16},
    {"20,000 compound streams", "StreamsInStorage/20000", "2,000", "StreamsInStorage/2000", 15},
});

}  // namespace
}  // namespace qel::bench
