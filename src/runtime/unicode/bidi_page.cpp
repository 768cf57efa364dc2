// A line's records and the orders in which they are displayed.
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/bidi.h>

#include <algorithm>
#include <new>
#include <numeric>
#include <utility>

#include "platform/heap.h"
#include "runtime/unicode/bidi_steps.h"
#include "runtime/unicode/strided_text.h"

namespace qel::unicode {
namespace {

static_assert(sizeof(bidi_char) == 16);

using Order = std::span<bidi_char*>;

// One more than asked for: the text's terminator, and no special case for an empty line.
template <class T>
platform::HeapPtr<T[]> NewArray(size_t count) {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the display order is an array of pointers.
  platform::HeapPtr<T[]> array(static_cast<T*>(D_RmAlloc((count + 1) * sizeof(T))));
  if (!array) throw std::bad_alloc();
  return array;
}

// Returns how many records the text makes.
int BuildRecords(std::span<const char16_t> text, bidi_class paragraph, bidi_char* records) {
  int count = 0;
  for (uint32_t i = 0; i < text.size(); ++i) {
    const auto type = static_cast<bidi_class>(bidiclass_uni(text[i]));
    if (type != BIDI_NSM) {
      records[count++] = {i, 1, 0, type, type, 0};
    } else if (count == 0 || records[count - 1].table_class == BIDI_B) {
      records[count++] = {i, 0, 1, paragraph, paragraph, 0};
    } else {
      ++records[count - 1].marks;
    }
  }
  return count;
}

Order LogicalOrder(bidi_page& page) {
  const Order order(page.display, page.count);
  std::iota(order.begin(), order.end(), page.records);
  return order;
}

bool IsSeparator(const bidi_char* record) { return record->table_class == BIDI_B; }
bool IsNoSeparator(const bidi_char* record) { return !IsSeparator(record); }
bool IsNotLeftToRight(const bidi_char* record) { return record->direction != BIDI_L; }
bool IsNotRightToLeft(const bidi_char* record) { return record->direction != BIDI_R; }

// Acts on each maximal run of records that belong.
void ForEachRun(Order order, auto belongs, auto act) {
  for (auto end = order.begin(); end != order.end();) {
    const auto first = std::find_if(end, order.end(), belongs);
    end = std::find_if_not(first, order.end(), belongs);
    act(Order(first, end));
  }
}

// L2 for a stretch at the right-to-left level: what lies above that level is reversed twice.
void ReverseRightToLeft(Order order) {
  ForEachRun(order, IsNotRightToLeft, std::ranges::reverse);
  std::ranges::reverse(order);
}

void ReverseParagraphs(Order order, bool separators_apart) {
  for (auto first = order.begin(); first != order.end();) {
    const auto separators = std::find_if(first, order.end(), IsSeparator);
    const auto end = std::find_if_not(separators, order.end(), IsSeparator);
    ReverseRightToLeft({first, separators_apart ? separators : end});
    first = end;
  }
}

bool IsHebrewOrArabic(char16_t unit) {
  return (unit >= 0x0590 && unit <= 0x06FF) || (unit >= 0xFB50 && unit <= 0xFDFF) ||
         (unit >= 0xFE70 && unit <= 0xFEFF);
}

// Turns a reversed run of foreign words back. The white space at its ends stays where it is, and so
// does the colon that follows a Hebrew or Arabic label.
void RestoreReadingOrder(Order run) {
  const auto is_white = [](const bidi_char* record) { return record->table_class == BIDI_WS; };
  const auto first = std::ranges::find_if_not(run, is_white);
  auto end = run.end();
  while (end - first > 1 &&
         (is_white(end[-1]) || (end[-1]->shown == u':' && end[-2]->shown == u' '))) {
    --end;
  }
  std::reverse(first, end);
}

}  // namespace
}  // namespace qel::unicode

using namespace qel::unicode;

bidi_page::~bidi_page() {
  D_RmFree(text);
  D_RmFree(records);
  D_RmFree(display);
}

int bidi_page::set_line(const char16_t* line, int size, int stride) {
  const StridedText units(line, stride);
  if (size < 0) {
    for (size = 0; units[size] != 0;) ++size;
  }
  auto new_text = NewArray<char16_t>(size);
  auto new_records = NewArray<bidi_char>(size);
  auto new_display = NewArray<bidi_char*>(size);
  for (int i = 0; i < size; ++i) new_text[i] = units[i];

  // Only now, since the line may lie in the old text.
  D_RmFree(std::exchange(text, new_text.release()));
  D_RmFree(std::exchange(records, new_records.release()));
  D_RmFree(std::exchange(display, new_display.release()));
  length = size;
  count = BuildRecords({text, text + length}, ParagraphDirection(*this), records);
  LogicalOrder(*this);
  return count;
}

void bidi_page::convert_to_presentation_shapes() { convert_shapes(true); }

void bidi_page::convert_logical_to_display_ordering(bool shapes) {
  display_to_logical = false;
  convert_ordering(shapes);
}

void bidi_page::convert_display_to_logical_ordering() {
  display_to_logical = true;
  convert_ordering(false);
}

void bidi_page::convert_oneway_to_display_ordering(bool shapes) {
  convert_shapes(shapes);
  ForEachRun(LogicalOrder(*this), IsNoSeparator, std::ranges::reverse);
}

void bidi_page::convert_mixedway_to_display_ordering(bool shapes) {
  convert_oneway_to_display_ordering(shapes);
  const auto is_foreign = [this](const bidi_char* record) {
    // The Lam of a ligature may show nothing, but is Arabic all the same.
    return !IsHebrewOrArabic(record->shown) && text[record->first] != kArabicLam &&
           record->table_class != BIDI_B && record->table_class != BIDI_S;
  };
  ForEachRun(Order(display, count), is_foreign, RestoreReadingOrder);
}

void bidi_page::convert_shapes(bool presentation) { Shape(*this, presentation); }

void bidi_page::convert_ordering(bool shapes) {
  ResolveDirections(*this);
  convert_shapes(shapes);
  if (left_to_right) {
    ForEachRun(LogicalOrder(*this), IsNotLeftToRight, ReverseRightToLeft);
  } else {
    ReverseParagraphs(LogicalOrder(*this), separators_apart);
  }
  for (bidi_char& record : Records(*this)) {
    if (record.direction == BIDI_R) record.shown += ismirror_uni(record.shown);
  }
}
