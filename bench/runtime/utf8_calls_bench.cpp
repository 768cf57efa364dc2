// UTF-8 to UTF-16 in the shapes that callers use: a target of exactly the result's size, the
// measuring pass alone, the holder, and printing into a buffer.
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/runtime/text_holders.h>
#include <qeldiag/runtime/utf.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/text/transcode.h"
#include "support/comparison.h"

// The decoder's source is built into the benchmarks too, where both of its paths can be timed; the
// library keeps the choice to itself. Its reports go nowhere here, as they do in the library
// without a callback.
void qel::ReportFailure(const char*) {}

namespace qel::bench {
namespace {

constexpr size_t kMebibyte = 1 << 20;

std::string Prose(const std::vector<std::string>& words) {
  std::mt19937 random(1);
  std::string text;
  while (text.size() < kMebibyte) text += words[random() % words.size()] + ' ';
  return text;
}

std::string Mixed() {
  return Prose({"the", "scanned", "page", "Größe", "déjà", "страница", "текст", "文字認識", "😀"});
}

// Latin-1 words read as UTF-8: most of their letters beyond ASCII are stray bytes.
std::string Strays() {
  return Prose({"the", "scanned", "page",
                "Gr\xF6\xDF"
                "e",
                "d\xE9j\xE0", "caf\xE9", "na\xEFve", "\xE9t\xE9", "Ma\xDF"});
}

// Paths as the file API passes them to the platform, about 120 bytes each and so not much longer
// than the ends of a text that the vectors leave to the plain decoder. They differ from each
// other, so that no decoder learns the branches of one.
std::vector<std::string> Names() {
  const std::vector<std::string> folders = {
      "scans", "Größe",    "déjà lu", "lot 17", "page_0001", "archives", "été",
      "copie", "sécurité", "2026-12", "Maß",    "numéro",    "Bestand",  "страница"};
  std::mt19937 random(1);
  std::vector<std::string> names(64, "/srv");
  for (std::string& name : names) {
    while (name.size() < 120) name += '/' + folders[random() % folders.size()];
  }
  return names;
}

enum class Call {
  kExact,
  kMeasure,
  kHolder,
  kPrint,
  kIcu,
  kWide,
  kPlain,
  kWideNoRoom,
  kPlainNoRoom
};

// A name at a time: into a target of its measured size, told that room as the holders and the
// file API are, or not told it, as u8str_to_wcs_nocheck is not.
void Utf8Names(benchmark::State& state, Call call) {
  const std::vector<std::string> names = Names();
  std::vector<size_t> units;
  for (const std::string& name : names) units.push_back(strlen_wlen(name.c_str()).second);
  std::u16string target(1024, 0);
  utf::UseWideVectors(call != Call::kPlain && call != Call::kPlainNoRoom);
  size_t next = 0;
  for (auto _ : state) {
    const size_t i = next++ % names.size();
    const std::string& name = names[i];
    switch (call) {
      case Call::kHolder: {
        const Utf8toUtf16 holder(name.c_str());
        benchmark::DoNotOptimize(holder.str());
        break;
      }
      case Call::kIcu: {
        UErrorCode error = U_ZERO_ERROR;
        int32_t substituted = 0;
        u_strFromUTF8WithSub(target.data(), target.size(), nullptr, name.data(), name.size(),
                             0xFFFD, &substituted, &error);
        break;
      }
      case Call::kWideNoRoom:
      case Call::kPlainNoRoom:
        utf::Transcode(std::string_view(name), target.data());
        break;
      default:
        utf::Transcode(std::string_view(name), target.data(), units[i]);
        break;
    }
    benchmark::ClobberMemory();
  }
  utf::UseWideVectors(true);
}

void Utf8Call(benchmark::State& state, std::string (*make_text)(), Call call) {
  const std::string text = make_text();
  const size_t units = strlen_wlen(text.c_str()).second;
  std::u16string target(units + 1, 0);
  buff_of<char16_t> buffer;
  utf::UseWideVectors(call != Call::kPlain && call != Call::kPlainNoRoom);
  for (auto _ : state) {
    switch (call) {
      case Call::kExact:
        u8str_to_wcs(text.c_str(), target.data(), target.size());
        break;
      case Call::kMeasure:
        benchmark::DoNotOptimize(strlen_wlen(text.c_str()));
        break;
      case Call::kHolder: {
        const Utf8toUtf16 holder(text.c_str());
        benchmark::DoNotOptimize(holder.str());
        break;
      }
      case Call::kPrint:
        aswprintf_r(buffer, u"%s", text.c_str());
        break;
      case Call::kIcu: {
        // Told the length, which ours has to find; a stray byte becomes U+FFFD.
        UErrorCode error = U_ZERO_ERROR;
        int32_t substituted = 0;
        u_strFromUTF8WithSub(target.data(), target.size(), nullptr, text.data(), text.size(),
                             0xFFFD, &substituted, &error);
        break;
      }
      case Call::kWide:
      case Call::kPlain:
        utf::Transcode(std::string_view(text), target.data(), units);
        break;
      // As u8str_to_wcs_nocheck converts: into a target of the measured size, without telling
      // the room.
      case Call::kWideNoRoom:
      case Call::kPlainNoRoom:
        utf::Transcode(std::string_view(text), target.data());
        break;
    }
    benchmark::ClobberMemory();
  }
  utf::UseWideVectors(true);
}
BENCHMARK_CAPTURE(Utf8Call, mixed_exact, Mixed, Call::kExact);
BENCHMARK_CAPTURE(Utf8Call, mixed_measure, Mixed, Call::kMeasure);
BENCHMARK_CAPTURE(Utf8Call, mixed_holder, Mixed, Call::kHolder);
BENCHMARK_CAPTURE(Utf8Call, mixed_print, Mixed, Call::kPrint);
BENCHMARK_CAPTURE(Utf8Call, mixed_icu, Mixed, Call::kIcu);
BENCHMARK_CAPTURE(Utf8Call, strays_exact, Strays, Call::kExact);
BENCHMARK_CAPTURE(Utf8Call, strays_holder, Strays, Call::kHolder);
BENCHMARK_CAPTURE(Utf8Call, strays_icu, Strays, Call::kIcu);
BENCHMARK_CAPTURE(Utf8Call, strays_wide, Strays, Call::kWide);
BENCHMARK_CAPTURE(Utf8Call, strays_plain, Strays, Call::kPlain);
BENCHMARK_CAPTURE(Utf8Call, mixed_wide, Mixed, Call::kWide);
BENCHMARK_CAPTURE(Utf8Call, mixed_plain, Mixed, Call::kPlain);
BENCHMARK_CAPTURE(Utf8Names, holder, Call::kHolder);
BENCHMARK_CAPTURE(Utf8Names, icu, Call::kIcu);
BENCHMARK_CAPTURE(Utf8Names, wide, Call::kWide);
BENCHMARK_CAPTURE(Utf8Names, plain, Call::kPlain);
BENCHMARK_CAPTURE(Utf8Names, wide_no_room, Call::kWideNoRoom);
BENCHMARK_CAPTURE(Utf8Names, plain_no_room, Call::kPlainNoRoom);
BENCHMARK_CAPTURE(Utf8Call, mixed_wide_no_room, Mixed, Call::kWideNoRoom);
BENCHMARK_CAPTURE(Utf8Call, mixed_plain_no_room, Mixed, Call::kPlainNoRoom);

const bool compared = Compare({
    {"UTF-8 to UTF-16, mixed, exact target", "Utf8Call/mixed_exact", "ICU", "Utf8Call/mixed_icu",
     0.5},
    {"UTF-8 to UTF-16, mixed, measured", "Utf8Call/mixed_measure", "ICU", "Utf8Call/mixed_icu",
     0.35},
    {"UTF-8 to UTF-16, mixed, holder", "Utf8Call/mixed_holder", "ICU", "Utf8Call/mixed_icu", 0.7},
    {"UTF-8 to UTF-16, mixed, aswprintf_r %s", "Utf8Call/mixed_print", "ICU", "Utf8Call/mixed_icu",
     1.0},
    {"UTF-8 to UTF-16, mixed, vectors", "Utf8Call/mixed_wide", "plain decoder",
     "Utf8Call/mixed_plain", 1.0},
    {"UTF-8 to UTF-16, stray bytes, exact target", "Utf8Call/strays_exact", "ICU",
     "Utf8Call/strays_icu", 1.0},
    {"UTF-8 to UTF-16, stray bytes, holder", "Utf8Call/strays_holder", "ICU", "Utf8Call/strays_icu",
     1.2},
    {"UTF-8 to UTF-16, stray bytes, vectors", "Utf8Call/strays_wide", "plain decoder",
     "Utf8Call/strays_plain", 1.0},
    {"UTF-8 to UTF-16, mixed, vectors, no room given", "Utf8Call/mixed_wide_no_room",
     "plain decoder", "Utf8Call/mixed_plain_no_room", 1.0},
    {"UTF-8 to UTF-16, file names, holder", "Utf8Names/holder", "ICU", "Utf8Names/icu", kNoTarget},
    {"UTF-8 to UTF-16, file names, vectors", "Utf8Names/wide", "plain decoder", "Utf8Names/plain",
     1.0},
    {"UTF-8 to UTF-16, file names, vectors, no room given", "Utf8Names/wide_no_room",
     "plain decoder", "Utf8Names/plain_no_room", kNoTarget},
});

}  // namespace
}  // namespace qel::bench
