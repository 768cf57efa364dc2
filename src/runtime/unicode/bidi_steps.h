// The stages of a bidi_page's conversions.
#pragma once

#include <qeldiag/runtime/bidi.h>

#include <span>

namespace qel::unicode {

inline constexpr char16_t kArabicLam = 0x0644;

inline std::span<bidi_char> Records(const bidi_page& page) {
  return {page.records, static_cast<size_t>(page.count)};
}

inline bidi_class ParagraphDirection(const bidi_page& page) {
  return page.left_to_right ? BIDI_L : BIDI_R;
}

// Leaves every record's `direction` at L, R, EN or AN.
void ResolveDirections(bidi_page& page);

// Fills every record's `shown`, with contextual forms if `presentation` is set.
void Shape(bidi_page& page, bool presentation);

}  // namespace qel::unicode
