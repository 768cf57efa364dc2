#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/text_holders.h>
#include <qeldiag/runtime/utf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/text/convert.h"
#include "runtime/text/transcode.h"
#include "support/fuzz_target.h"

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

void CheckBytes(std::string_view bytes, size_t size) {
  const std::u16string wide = qel::ToUtf16(bytes);
  // The decoder with wide vectors and the plain one agree.
  qel::utf::UseWideVectors(false);
  QEL_FUZZ_CHECK(qel::ToUtf16(bytes) == wide);
  qel::utf::UseWideVectors(true);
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
