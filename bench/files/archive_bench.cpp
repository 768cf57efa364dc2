/*
 * Times loading one large deflated member and walking the names of archives with many members,
 * against bare zlib and libzip. The archives are made on first use and left on disk for the
 * benchmarks that follow. The loading benchmarks return free heap pages with the clock stopped
 * before each round, so that they start alike. Walks are sized to the same number of steps for
 * each archive, which makes a cost that grows with the member count visible.
 */
#include <malloc.h>
#include <qeldiag/files/archive.h>
#include <qeldiag/files/file_api.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/comparison.h"
#include "support/scratch.h"

namespace qel::bench {
namespace {

constexpr size_t kMemberSize = 32 << 20;
// A zip local header has 30 fixed bytes and then the name, here 6 bytes, so the data starts at 36.
// This holds for the archive's first member, and as long as its header has no extra field.
constexpr size_t kDataStart = 30 + sizeof "member" - 1;

// Words of a small vocabulary, which deflate as text does.
const char* LargeArchive() {
  [[maybe_unused]] static const bool made = [] {
    std::string vocabulary = test::RandomBytes(256 * 8, 1);
    // Keeps the low four bits, which leaves the letters a to p.
    for (char& c : vocabulary) c = static_cast<char>('a' + (c & 15));
    std::string text;
    for (const unsigned char word : test::RandomBytes(kMemberSize / 4, 2)) {
      // Each random byte picks one of 256 slots of 8 letters and takes 3 to 8 of them, so it never
      // runs into the next slot. Byte 10 starts at 80 and takes 7 letters.
      text.append(vocabulary, word * 8, 3 + word % 6) += ' ';
    }
    // Can only shorten: there is a word for every 4 bytes of the target, and a word with its space
    // has at least 4.
    text.resize(kMemberSize);
    test::WriteFile("member", text);
    return kQelZipZipU8("large.zip", QELZIP_REPLACE, "member", nullptr, 6, nullptr) == QEL_OK;
  }();
  return "large.zip";
}

std::string ArchiveOf(int members) {
  const std::string name = std::to_string(members) + ".zip";
  // An existing archive is taken as it is, so a change to the members made below needs the old
  // file deleted first.
  if (std::filesystem::exists(name)) return name;
  zip_t* archive = zip_open(name.c_str(), ZIP_CREATE, nullptr);
  for (int i = 0; i < members; ++i) {
    zip_dir_add(archive, ("folder/member" + std::to_string(i)).c_str(), 0);
  }
  // libzip writes the archive here; until then the entries are merely noted in memory.
  zip_close(archive);
  return name;
}

double MemoryMiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives these fields in kB. stod skips the blanks before the number and stops at
    // the unit, so "2048 kB" yields 2.
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
  }
  return 0;
}

// Touching new pages is a good part of the cost, so no contender may inherit another's.
void ReturnFreePages(benchmark::State& state) {
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

void ArchiveLoad(benchmark::State& state) {
  const std::string name = std::string("zip::") + LargeArchive() + "/:/member";
  // Trimmed before the peak is reset, or pages left from making the archive would count in both
  // the new peak and the starting figure.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << 5;  // Forgets the peak so far.
  const double before = MemoryMiB("VmRSS:");
  for (auto _ : state) {
    ReturnFreePages(state);
    HQELFILE file = 0;
    if (kQelOpenU8(name.c_str(), QELF_READ, &file) != QEL_OK) state.SkipWithError("not loaded");
    kQelClose(file);
  }
  state.counters["peak_MiB"] = MemoryMiB("VmHWM:") - before;
}

// From memory, in one call, into a block of the right size.
void ArchiveBareInflate(benchmark::State& state) {
  std::string archive = test::ReadFile(LargeArchive());
  for (auto _ : state) {
    ReturnFreePages(state);
    // Not zeroed, since that would touch the 32 MiB once more than the work requires.
    const auto output = std::make_unique_for_overwrite<Bytef[]>(kMemberSize);
    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(&archive[kDataStart]);
    // Runs on past the member into the archive's directory. That does no harm, as inflate stops
    // where the deflate stream ends.
    stream.avail_in = archive.size() - kDataStart;
    stream.next_out = output.get();
    stream.avail_out = kMemberSize;
    // Negative window bits select raw deflate, the form in a zip, which has no zlib header or
    // checksum. The CRC is therefore computed separately below.
    inflateInit2(&stream, -MAX_WBITS);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("not inflated");
    inflateEnd(&stream);
    benchmark::DoNotOptimize(crc32(0, output.get(), kMemberSize));
  }
}

void ArchiveLibzipLoad(benchmark::State& state) {
  const char* name = LargeArchive();
  for (auto _ : state) {
    ReturnFreePages(state);
    // One byte more than the member should have, so that a longer one would also fail the check on
    // the count.
    const auto output = std::make_unique_for_overwrite<char[]>(kMemberSize + 1);
    zip_t* archive = zip_open(name, ZIP_RDONLY, nullptr);
    zip_file_t* file = zip_fopen(archive, "member", 0);
    if (zip_fread(file, output.get(), kMemberSize + 1) != kMemberSize) state.SkipWithError("short");
    zip_fclose(file);
    zip_close(archive);
  }
}

// Every iteration takes 70,000 steps, in as many walks as that needs.
void ArchiveWalk(benchmark::State& state) {
  constexpr int kSteps = 70'000;
  const int members = static_cast<int>(state.range(0));
  const std::string archive = ArchiveOf(members);
  for (auto _ : state) {
    int steps = 0;
    // Ten walks for 7,000 members and one for 70,000. The member count must divide kSteps, or the
    // check below reports missing members.
    for (int walk = 0; walk < kSteps / members; ++walk) {
      void* search = nullptr;
      const char* name = nullptr;
      QELERR result = kQelZipFindFirst(archive.c_str(), &search, &name);
      // The member from FindFirst counts as a step too, so a walk over n members adds n.
      for (; result == QEL_OK; ++steps) result = kQelZipFindNext(search, &name);
      kQelZipFindClose(search);
    }
    if (steps != kSteps) state.SkipWithError("members are missing");
  }
}

void ArchiveLibzipWalk(benchmark::State& state) {
  const std::string name = ArchiveOf(70'000);
  for (auto _ : state) {
    zip_t* archive = zip_open(name.c_str(), ZIP_RDONLY, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      benchmark::DoNotOptimize(zip_get_name(archive, i, 0));
    }
    zip_close(archive);
  }
}

BENCHMARK(ArchiveLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveBareInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveLibzipLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveWalk)->Arg(7'000)->Arg(70'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ArchiveLibzipWalk)->Unit(benchmark::kMillisecond);

const bool compared = Compare({
    {"load a 32 MiB deflated member", "ArchiveLoad", "inflate + CRC", "ArchiveBareInflate", 1.15},
    {"load a 32 MiB deflated member", "ArchiveLoad", "libzip", "ArchiveLibzipLoad", kNoTarget},
    {"walk 70,000 members", "ArchiveWalk/70000", "10 walks of 7,000", "ArchiveWalk/7000", 1.25},
    {"walk 70,000 members", "ArchiveWalk/70000", "libzip", "ArchiveLibzipWalk", kNoTarget},
});

}  // namespace
}  // namespace qel::bench
