#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/text_holders.h>
#include <qeldiag/runtime/utf.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/text/convert.h"
#include "runtime/text/transcode.h"
#include "support/fuzz_target.h"
#include "support/utf_reference.h"

namespace {

// Whether the bytes encode a stand-in for a stray byte, or a low surrogate after a high one. Such
// text comes back shorter.
bool SpellsStandIns(std::string_view bytes) {
  const auto in = [&](size_t i, unsigned char low, unsigned char high) {
    return i < bytes.size() && static_cast<unsigned char>(bytes[i] - low) <= high - low;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (in(i, 0xEE, 0xEE) && in(i + 1, 0xB2, 0xB3)) return true;
    if (in(i, 0xED, 0xED) && in(i + 1, 0xA0, 0xAF) && in(i + 3, 0xED, 0xED)) return true;
  }
  return false;
}

int g_reports = 0;

// Counts what the decoders report while it lives.
class CountedReports {
 public:
  CountedReports() : previous_(set_invalid_parameter_CB([](const char*) { ++g_reports; })) {
    g_reports = 0;
  }
  CountedReports(const CountedReports&) = delete;
  CountedReports& operator=(const CountedReports&) = delete;
  ~CountedReports() { set_invalid_parameter_CB(previous_); }

 private:
  invalid_parameter_CB previous_;
};

// Both decoders against the rules, each stray byte reported once: measured, converted whole, into
// a target of exactly the result and into the bounded one.
void CheckDecoders(std::string_view bytes, size_t size) {
  int strays = 0;
  const std::u16string expected = qel::test::Reference(bytes, strays);
  const std::string text(bytes);
  std::vector<size_t> ends = {0};
  int terminated_strays = 0;
  const std::u16string terminated = qel::test::Reference(text.c_str(), terminated_strays, &ends);
  const size_t fitting = *std::prev(std::upper_bound(ends.begin(), ends.end(), size - 1));

  for (const bool wide : {true, false}) {
    qel::utf::UseWideVectors(wide);
    const CountedReports reports;
    QEL_FUZZ_CHECK(qel::utf::Measure(bytes, qel::utf::Illegal::kReport) == expected.size());
    QEL_FUZZ_CHECK(g_reports == strays);
    QEL_FUZZ_CHECK(qel::ToUtf16(bytes) == expected);
    g_reports = 0;
    std::vector<char16_t> exact(terminated.size() + 1);
    u8str_to_wcs(text.c_str(), exact.data(), exact.size());
    QEL_FUZZ_CHECK(std::u16string_view(exact.data(), terminated.size() + 1) ==
                   std::u16string_view(terminated.c_str(), terminated.size() + 1));
    QEL_FUZZ_CHECK(g_reports == terminated_strays);
    std::vector<char16_t> cut(size);
    u8str_to_wcs(text.c_str(), cut.data(), size);
    QEL_FUZZ_CHECK(std::u16string_view(cut.data()) == terminated.substr(0, fitting));
  }
  qel::utf::UseWideVectors(true);
}

void CheckBytes(std::string_view bytes, size_t size) {
  CheckDecoders(bytes, size);
  const std::u16string wide = qel::ToUtf16(bytes);
  QEL_FUZZ_CHECK(qel::ToUtf8(wide) == bytes || SpellsStandIns(bytes));
  QEL_FUZZ_CHECK(qel::ToAnsi(qel::AnsiToUtf8(bytes)) == bytes);
  isu8str(bytes.data(), bytes.size());
  strnlen_wlen(bytes.data(), bytes.size());

  const std::string text(bytes);
  QEL_FUZZ_CHECK(std::u16string_view(Utf8toUtf16(text.c_str())) == wide.c_str());
  std::vector<char16_t> cut(size);
  u8str_to_wcs(text.c_str(), cut.data(), size);
  QEL_FUZZ_CHECK(cut.data() == wide.substr(0, strwnlen_wlen(text.c_str(), size - 1).second));
  std::vector<char16_t> printed(size);
  swprintf_r(printed.data(), size, u"%s", text.c_str());
  QEL_FUZZ_CHECK(std::u16string_view(printed.data()) == cut.data());
}

void CheckUnits(const std::u16string& units, size_t size) {
  const std::string narrow = qel::ToUtf8(units);
  const bool has_stand_ins = std::any_of(
      units.begin(), units.end(), [](char16_t unit) { return unit >= 0xEC80 && unit <= 0xECFF; });
  QEL_FUZZ_CHECK(qel::ToUtf16(narrow) == units || has_stand_ins);

  QEL_FUZZ_CHECK(std::string_view(Utf8Str(units.c_str())) == narrow.c_str());
  std::vector<char> cut(size);
  wcs_to_u8str(units.c_str(), cut.data(), size);
  QEL_FUZZ_CHECK(cut.data() == narrow.substr(0, wcsu8nlen_u8len(units.c_str(), size - 1).second));
}

}  // namespace

// The first byte is the size of the bounded targets; the rest is read in both encodings.
QEL_FUZZ_TARGET(utf) {
  if (input.empty()) return;
  const size_t size = 1 + static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  CheckBytes(input, size);
  std::u16string units(input.size() / 2, 0);
  input.copy(reinterpret_cast<char*>(units.data()), 2 * units.size());
  CheckUnits(units, size);
}
