/*
 * Compares formatted printing, conversion from UTF-8 to UTF-16 and repeated appending to a buffer
 * with snprintf, {fmt} and ICU, or with a smaller size of the same work. Texts are built from a
 * fixed seed, so the contenders convert the same bytes. The results are shown to the compiler as
 * used, which keeps it from removing the work.
 */
#include <fmt/format.h>
#include <malloc.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/runtime/utf.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/comparison.h"

namespace qel::bench {
namespace {

constexpr size_t kMebibyte = 1 << 20;

// The contenders are called through the same type of function pointer, so the cost of the call is
// equal for them. Lambdas without captures convert to it.
void TextPrint(benchmark::State& state, void (*print)(char*, size_t, const char*, int, unsigned)) {
  char line[128];
  unsigned id = 0;
  for (auto _ : state) {
    // Wraps around and gives new digits each time. The count stays between 1000 and 2023, always
    // four digits, so lines keep their length. The first reads "recognised words: 1441 items,
    // id=9e3779b9".
    id += 0x9E3779B9;
    print(line, sizeof line, "recognised words", 1000 + id % 1024, id);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK_CAPTURE(TextPrint, ours, [](char* line, size_t size, auto... values) {
  sprintf_r(line, size, "%s: %d items, id=%08x", values...);
});
BENCHMARK_CAPTURE(TextPrint, snprintf, [](char* line, size_t size, auto... values) {
  std::snprintf(line, size, "%s: %d items, id=%08x", values...);
});
// format_to_n adds no terminator, so one byte is held back and the 0 is put where the output
// ended.
BENCHMARK_CAPTURE(TextPrint, fmt, [](char* line, size_t size, auto... values) {
  *fmt::format_to_n(line, size - 1, "{}: {} items, id={:08x}", values...).out = 0;
});

// A mebibyte of words in random order.
std::string Prose(const std::vector<std::string>& words) {
  // Seeded with a constant, so a word list gives the same text on each call. The text ends with
  // the first word that reaches the mebibyte.
  std::mt19937 random(1);
  std::string text;
  while (text.size() < kMebibyte) text += words[random() % words.size()] + ' ';
  return text;
}

std::string Ascii() { return Prose({"the", "scanned", "page", "has", "recognition", "errors"}); }

std::string Mixed() {
  // Has characters of one to four bytes; the emoji becomes a surrogate pair, two units.
  return Prose({"the", "scanned", "page", "Größe", "déjà", "страница", "текст", "文字認識", "😀"});
}

// ICU is told the length; ours has to find it.
void TextToUtf16(benchmark::State& state, std::string (*make_text)(), bool by_icu) {
  const std::string text = make_text();
  // One unit per byte is the most that UTF-8 can need, since four bytes give two units. The extra
  // one is for the terminator.
  std::u16string target(text.size() + 1, 0);
  for (auto _ : state) {
    if (by_icu) {
      UErrorCode error = U_ZERO_ERROR;
      u_strFromUTF8(target.data(), target.size(), nullptr, text.data(), text.size(), &error);
    } else {
      u8str_to_wcs(text.c_str(), target.data(), target.size());
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(TextToUtf16, ascii, Ascii, false);
BENCHMARK_CAPTURE(TextToUtf16, ascii_icu, Ascii, true);
BENCHMARK_CAPTURE(TextToUtf16, mixed, Mixed, false);
BENCHMARK_CAPTURE(TextToUtf16, mixed_icu, Mixed, true);

void TextAppend(benchmark::State& state) {
  constexpr std::string_view kPiece = "0123456789abcdef";
  const size_t total = state.range(0) * kMebibyte;
  for (auto _ : state) {
    // The heap would keep the pages of the smaller text for the next round, but not those of the
    // larger. Both shall pay for fresh ones.
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    // Made anew in each round, so growing from empty and the final release are both timed.
    buff_of<char> buffer;
    while (buffer.size() < total) buffer.add(kPiece.data(), kPiece.size());
    benchmark::DoNotOptimize(buffer.str());
  }
}
BENCHMARK(TextAppend)->Arg(16)->Arg(64);

// The last row compares 4,194,304 appends with 1,048,576, so time in proportion would give 4,
// where the row says 5.
const bool compared = Compare({
    {"sprintf_r", "TextPrint/ours", "snprintf", "TextPrint/snprintf", 0.8},
    {"sprintf_r", "TextPrint/ours", "{fmt}", "TextPrint/fmt", kNoTarget},
    {"UTF-8 to UTF-16, ASCII", "TextToUtf16/ascii", "ICU", "TextToUtf16/ascii_icu", 1.0},
    {"UTF-8 to UTF-16, mixed", "TextToUtf16/mixed", "ICU", "TextToUtf16/mixed_icu", 0.5},
    {"64 MiB of 16-byte appends", "TextAppend/64", "16 MiB", "TextAppend/16", 5.0},
});

}  // namespace
}  // namespace qel::bench
