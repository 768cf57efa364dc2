// Prepares a line that mixes left-to-right and right-to-left scripts for display.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/characters.h>

#include <cstdint>

// One unit and the combining marks that follow it. Each half of a surrogate pair has its own.
struct bidi_char {
  uint32_t first;          // Index into the text.
  uint32_t base_units;     // 1, or 0 for marks that begin a paragraph.
  uint32_t marks;          // They follow the base, on display too.
  bidi_class direction;    // After ordering: BIDI_L, BIDI_R, or BIDI_EN or BIDI_AN for a number.
  bidi_class table_class;  // The base's own class.
  char16_t shown;          // What to show for the base; 0 for nothing.
};

// Set the options, call set_line and one conversion, and read `display`. A further conversion needs
// another set_line. For one thread at a time; without memory it throws std::bad_alloc.
class QEL_API bidi_page {
 public:
  bidi_page() = default;
  bidi_page(const bidi_page&) = delete;
  bidi_page& operator=(const bidi_page&) = delete;
  ~bidi_page();

  // Copies the line, whose units lie `stride` bytes apart, and returns the number of records. A
  // size of -1 reads up to the terminator.
  int set_line(const char16_t* line, int size = -1, int stride = sizeof(char16_t));

  // Gives Arabic letters their contextual forms, Lam-Alef ligatures included, and orders nothing.
  // `shapes` asks the conversions below for the same.
  void convert_to_presentation_shapes();

  // Order and mirror by a reduced Unicode Bidirectional Algorithm (UAX #9) without nested levels:
  // embedding and override controls have no effect, and isolate controls count as Latin letters.
  void convert_logical_to_display_ordering(bool shapes);
  void convert_display_to_logical_ordering();

  // Reverses every paragraph, and mirrors nothing.
  void convert_oneway_to_display_ordering(bool shapes);
  // The same, but what is neither Hebrew nor Arabic keeps its reading order.
  void convert_mixedway_to_display_ordering(bool shapes);

  // The page owns these arrays; they last until the next set_line.
  char16_t* text = nullptr;       // Terminated.
  bidi_char* records = nullptr;   // In the order of the text.
  bidi_char** display = nullptr;  // Each record once, from left to right.
  int32_t length = 0;             // Of `text`.
  int32_t count = 0;              // Of `records` and `display`.

  bool left_to_right = false;  // The direction of the paragraphs.
  bool no_bracket_pairs = false;
  bool keep_tatweel = false;        // The Lam of a ligature shows as U+0640 instead of nothing.
  bool separators_apart = false;    // Paragraph separators stay behind their reversed paragraph.
  bool display_to_logical = false;  // Set by the conversions.

 private:
  void convert_shapes(bool presentation);
  void convert_ordering(bool shapes);
};
