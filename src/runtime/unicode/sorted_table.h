// Look-ups in the character tables, whose rows are sorted by their member `unit`.
#pragma once

#include <algorithm>
#include <iterator>

namespace qel::unicode {

// The last row that does not lie above the unit, or null.
constexpr auto* FindAtOrBelow(const auto& table, char16_t unit) {
  const auto above = std::upper_bound(std::begin(table), std::end(table), unit,
                                      [](char16_t key, const auto& row) { return key < row.unit; });
  return above == std::begin(table) ? nullptr : &above[-1];
}

// The unit's own row, or null.
constexpr auto* Find(const auto& table, char16_t unit) {
  const auto* row = FindAtOrBelow(table, unit);
  return row && row->unit == unit ? row : nullptr;
}

}  // namespace qel::unicode
