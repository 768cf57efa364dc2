// The first byte holds the options and the conversion; the others make up the line.
#include <qeldiag/qeldiag.h>

#include <string>
#include <vector>

#include "support/fuzz_target.h"

namespace {

// Random units would nearly all be plain letters, so most bytes pick from those that matter.
std::u16string MakeLine(std::string_view bytes) {
  constexpr std::u16string_view kTelling =
      u"\u05D0\u0627\u0644\u0628\u0621\u0661\u0301\u200C\u200D\u200F\u202B\u2067\u2029\uFEFF";
  std::u16string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0xFF && i + 2 < bytes.size()) {
      line += static_cast<char16_t>(bytes[i + 1] * 256 + bytes[i + 2]);
      i += 2;
    } else {
      line += byte < 0x80 ? byte : kTelling[byte % kTelling.size()];
    }
  }
  return line;
}

}  // namespace

QEL_FUZZ_TARGET(bidi) {
  if (input.empty()) return;
  const auto options = static_cast<unsigned char>(input[0]);
  const std::u16string line = MakeLine(input.substr(1));

  bidi_page page;
  page.left_to_right = options & 1;
  page.no_bracket_pairs = options & 2;
  page.keep_tatweel = options & 4;
  page.separators_apart = options & 8;
  const bool shapes = options & 16;
  const int conversion = options >> 5 & 3;
  page.set_line(line.data(), static_cast<int>(line.size()));
  if (conversion == 0) page.convert_oneway_to_display_ordering(shapes);
  if (conversion == 1) page.convert_mixedway_to_display_ordering(shapes);
  if (conversion == 2) page.convert_display_to_logical_ordering();
  if (conversion == 3) page.convert_logical_to_display_ordering(shapes);

  // The records cover the text, and each is displayed once.
  uint32_t covered = 0;
  std::vector<int> times_displayed(page.count);
  for (int i = 0; i < page.count; ++i) {
    const bidi_char& record = page.records[i];
    QEL_FUZZ_CHECK(record.first == covered);
    covered += record.base_units + record.marks;
    QEL_FUZZ_CHECK(++times_displayed.at(page.display[i] - page.records) == 1);
    const bidi_class direction = record.direction;
    QEL_FUZZ_CHECK(conversion < 2 || direction == BIDI_L || direction == BIDI_R ||
                   direction == BIDI_EN || direction == BIDI_AN);
  }
  QEL_FUZZ_CHECK(covered == line.size());
}
