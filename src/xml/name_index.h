// Finds the row of a caller's table that a name matches.
#pragma once

#include <qeldiag/xml/reader.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace qel::xml {

using Row = XML_READER::TOKEN_ID;

struct Match {
  const Row* row = nullptr;
  const char* rest = nullptr;  // What the row's '*' stands for.
};

inline bool HasTextRow(const Row* table) {
  return table != nullptr && table->name != nullptr && table->name[0] == 0;
}

// Needs no index, and so no memory.
Match SearchTable(const Row* table, std::string_view name);

// A sparse hash table of the exact rows. A short name is compared as one word.
class NameIndex {
 public:
  explicit NameIndex(const Row* table);

  Match Find(std::string_view name) const { return Find(name, HeadOf(name)); }

  // For a name with a word of readable bytes at its start, however short it is.
  Match FindPadded(std::string_view name) const {
    const uint64_t word = platform::LoadLittle<uint64_t>(name.data());
    return Find(name, name.size() < kWord ? word & ~(UINT64_MAX << 8 * name.size()) : word);
  }

 private:
  static constexpr size_t kWord = sizeof(uint64_t);

  struct Slot {
    uint64_t head = 0;  // The name's first word, filled up with zeros.
    size_t length = 0;
    const Row* row = nullptr;
  };

  struct Prefix {
    std::string_view text;
    const Row* row;
  };

  static uint64_t HeadOf(std::string_view name);

  // The slot that holds the name, or the free one where it belongs.
  size_t SlotOf(std::string_view name, uint64_t head) const {
    constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;
    const bool is_short = name.size() <= kWord;
    uint64_t key = head;
    if (!is_short) key = key * kGoldenRatio + platform::LoadLittle<uint64_t>(name.end() - kWord);
    for (size_t i = key * kGoldenRatio >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.head == head && slot.length == name.size() &&
          (is_short || std::memcmp(slot.row->name, name.data(), name.size()) == 0)) {
        return i;
      }
      if (slot.row == nullptr) return i;
    }
  }

  Match Find(std::string_view name, uint64_t head) const {
    const Row* const row = slots_[SlotOf(name, head)].row;
    return row != nullptr ? Match{row} : FindPrefix(name);
  }

  Match FindPrefix(std::string_view name) const;

  std::vector<Slot> slots_;
  int shift_;  // Leaves as many bits of a hash as number the slots.
  std::vector<Prefix> prefixes_;
};

}  // namespace qel::xml
