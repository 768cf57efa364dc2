// Chooses what each record shows: for Arabic letters, the form that joins them to their neighbours.
#include "runtime/unicode/bidi_steps.h"
#include "runtime/unicode/sorted_table.h"

namespace qel::unicode {
namespace {

// A right-joining letter joins the one before it; a dual-joining letter the one after it as well.
enum Joining : uint8_t { kNone, kRight, kDual };

struct Shapes {
  char16_t unit;
  char16_t isolated, final, medial, initial;
  Joining joining;
};

#include "runtime/unicode/tables/shapes.inc"

// The direction marks and the two joiners, which have done their work once letters are shaped.
constexpr Shapes kInvisibles[] = {
    {0x061C, 0, 0, 0, 0, kNone}, {0x200C, 0, 0, 0, 0, kNone}, {0x200D, 0, 0, 0, 0, kDual},
    {0x200E, 0, 0, 0, 0, kNone}, {0x200F, 0, 0, 0, 0, kNone},
};

// By the Alef that follows the Lam.
constexpr Shapes kLamAlefLigatures[] = {
    {0x0622, 0xFEF5, 0xFEF6, 0xFEF6, 0xFEF5, kRight},
    {0x0623, 0xFEF7, 0xFEF8, 0xFEF8, 0xFEF7, kRight},
    {0x0625, 0xFEF9, 0xFEFA, 0xFEFA, 0xFEF9, kRight},
    {0x0627, 0xFEFB, 0xFEFC, 0xFEFC, 0xFEFB, kRight},
};

constexpr char16_t kTatweel = 0x0640;

const Shapes* ShapesOf(char16_t unit) {
  if (unit < kInvisibles[0].unit) return nullptr;
  const Shapes* letter = Find(kLetters, unit);
  return letter ? letter : Find(kInvisibles, unit);
}

char16_t Form(const Shapes& shapes, bool joins_previous, bool joins_next) {
  if (joins_next) return joins_previous ? shapes.medial : shapes.initial;
  return joins_previous ? shapes.final : shapes.isolated;
}

char16_t PlainForm(const bidi_char& record, char16_t unit) {
  constexpr char16_t kLastLatin1 = 0xFF;
  // Marks without a base sit on a space.
  if (record.base_units == 0) return u' ';
  const bidi_class type = record.table_class;
  const bool hidden = type == BIDI_EMBEDDING || type == BIDI_ISOLATE ||
                      (type == BIDI_BN && unit > kLastLatin1 && !ShapesOf(unit));
  return hidden ? 0 : unit;
}

void JoinLetters(bidi_page& page) {
  const std::span<bidi_char> records = Records(page);
  bool joins_previous = false;
  for (size_t i = 0; i < records.size(); ++i) {
    const Shapes* shapes = ShapesOf(page.text[records[i].first]);
    if (shapes) {
      const char16_t next = i + 1 < records.size() ? page.text[records[i + 1].first] : 0;
      const Shapes* ligature = shapes->unit == kArabicLam ? Find(kLamAlefLigatures, next) : nullptr;
      if (ligature) {
        records[i++].shown = page.keep_tatweel ? kTatweel : 0;
        shapes = ligature;
      }
      const Shapes* following = ShapesOf(next);
      records[i].shown = Form(*shapes, joins_previous, following && following->joining != kNone);
    }
    joins_previous = shapes && shapes->joining == kDual;
  }
}

}  // namespace

void Shape(bidi_page& page, bool presentation) {
  for (bidi_char& record : Records(page)) record.shown = PlainForm(record, page.text[record.first]);
  if (presentation) JoinLetters(page);
}

}  // namespace qel::unicode
