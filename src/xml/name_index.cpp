/*
 * Matches a name to a row of a caller's table, through a hash index or, where there was no memory
 * to build one, by walking the rows. Both ways must agree: an exact row wins wherever it stands,
 * then the first matching prefix row in table order. The index points into the table and its
 * names, so the table must outlive it unchanged.
 */
#include "xml/name_index.h"

#include <algorithm>
#include <bit>
#include <new>
#include <span>
#include <utility>

#include "runtime/memory/out_of_memory.h"

namespace qel::xml {
namespace {

// Few names share a slot then, so the branches of a search are easy to predict.
constexpr size_t kSlotsPerRow = 4;

// The rows that can match a name.
std::span<const Row> NameRows(const Row* table) {
  if (table == nullptr) return {};
  const Row* const first = HasTextRow(table) ? table + 1 : table;
  const Row* end = first;
  while (end->name != nullptr) {
    // "*" matches every name, so it is kept as the last row and nothing after it is read, not even
    // a null row.
    if (std::string_view(end++->name) == "*") break;
  }
  return {first, end};
}

const NameIndex* IndexIfPossible(const Row* table) {
  try {
    return new NameIndex(table);
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return nullptr;
  }
}

}  // namespace

Match SearchTable(const Row* table, std::string_view name) {
  Match first_prefix;
  for (const Row& row : NameRows(table)) {
    std::string_view text = row.name;
    if (text.ends_with('*')) {
      text.remove_suffix(1);
      // With rows "a*", "ab*" and "abc", the name "abc" gives the third row, but "abd" gives the
      // first, with "bd" as its rest.
      if (first_prefix.row == nullptr && name.starts_with(text)) {
        first_prefix = {&row, name.data() + text.size()};
      }
    } else if (text == name && !name.empty()) {
      return {&row};
    }
  }
  return first_prefix;
}

NameIndex::NameIndex(const Row* table) {
  const std::span<const Row> rows = NameRows(table);
  // Five rows ask for 24 slots and get 32, and the shift of 59 leaves 5 bits of hash. There is
  // always a free slot, without which the probing in SlotOf might never end.
  slots_.resize(std::bit_ceil(kSlotsPerRow * (rows.size() + 1)));
  shift_ = std::countl_zero<uint64_t>(slots_.size() - 1);
  for (const Row& row : rows) {
    const std::string_view text = row.name;
    if (text.ends_with('*')) {
      prefixes_.push_back({text.substr(0, text.size() - 1), &row});
    } else if (!text.empty()) {
      const uint64_t head = HeadOf(text);
      Slot& slot = slots_[SlotOf(text, head)];
      // Of rows with the same name the first one counts, as in SearchTable.
      if (slot.row != nullptr) continue;
      const uint64_t tail = text.size() > kWord ? HeadOf(text.substr(text.size() - kWord)) : 0;
      slot = {head, tail, text.size(), &row};
      SetQuoted(slot, text);
    }
  }
}

void NameIndex::SetQuoted(Slot& slot, std::string_view name) {
  constexpr std::string_view kQuote = "=\"";
  if (name.size() + kQuote.size() > sizeof(Bytes)) return;
  // Such a name keeps the default pattern, whose first byte of 1 can't equal a byte masked to 0.
  if (std::ranges::any_of(name, [](char c) { return IsBlank(c) || c == '='; })) return;
  Bytes quoted = {};
  Bytes mask = {};
  for (size_t i = 0; i < name.size() + kQuote.size(); ++i) {
    quoted[i] = i < name.size() ? name[i] : kQuote[i - name.size()];
    mask[i] = 0xFF;
  }
  slot.quoted = quoted;
  slot.quoted_mask = mask;
}

uint64_t NameIndex::HeadOf(std::string_view name) {
  char head[kWord] = {};
  name.copy(head, kWord);
  return platform::LoadLittle<uint64_t>(head);
}

Match NameIndex::FindPrefix(std::string_view name) const {
  for (const auto& [text, row] : prefixes_) {
    if (name.starts_with(text)) return {row, name.data() + text.size()};
  }
  return {};
}

}  // namespace qel::xml

using namespace qel::xml;

XML_READER::IDENTIFY_TOKEN::IDENTIFY_TOKEN(const TOKEN_ID* table)
    : table_(table), index_(IndexIfPossible(table)) {}

// The copy shares the table but builds its own index, since the guesses in an index belong to one
// reader.
XML_READER::IDENTIFY_TOKEN::IDENTIFY_TOKEN(const IDENTIFY_TOKEN& other)
    : IDENTIFY_TOKEN(other.table_) {}

XML_READER::IDENTIFY_TOKEN& XML_READER::IDENTIFY_TOKEN::operator=(const IDENTIFY_TOKEN& other) {
  if (this == &other) return *this;
  table_ = other.table_;
  delete std::exchange(index_, IndexIfPossible(table_));
  return *this;
}

XML_READER::IDENTIFY_TOKEN::~IDENTIFY_TOKEN() { delete index_; }

const Row* XML_READER::IDENTIFY_TOKEN::identify(int* length, const char** name) const {
  const std::string_view whole(*name, std::max(*length, 0));
  const Match match = index_ != nullptr ? index_->Find(whole) : SearchTable(table_, whole);
  // For the row "col*" and the name "col12", `*name` moves on to "12" and `*length` becomes 2. An
  // exact match sets them to null and 0, and no match leaves both alone.
  if (match.row != nullptr) {
    *length = match.rest != nullptr ? static_cast<int>(whole.end() - match.rest) : 0;
    *name = match.rest;
  }
  return match.row;
}
