// Finds the row of a caller's table that a name matches.
#pragma once

#include <qeldiag/xml/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "xml/scan.h"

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

// A sparse hash table of the exact rows. A name of up to two words is compared as words.
class NameIndex {
 public:
  explicit NameIndex(const Row* table);

  Match Find(std::string_view name) const { return Find(name, HeadOf(name)); }

  // For the names of a document, each with a word of readable bytes at its start however short it
  // is. They tend to come in the same order again and again, so the name that followed the last
  // one before is tried first. That guess is all the state of the index, which belongs to the one
  // reader that reads with it.
  // The name that FindNext would guess, where the bytes ahead start with it, '=' and '"': found by
  // one comparison before the name's end is known. Its `row` is null where they do not.
  struct Ahead {
    const Row* row = nullptr;
    size_t length = 0;
    uint32_t slot = 0;
  };
  Ahead QuotedAhead(Bytes ahead) const {
    const uint32_t guess = slots_[last_].next;
    const Slot& slot = slots_[guess];
    if (BitsOf((ahead & slot.quoted_mask) == slot.quoted) != kAllBytes) return {};
    return {slot.row, slot.length, guess};
  }
  // As FindNext, for the name that was ahead.
  Match Take(Ahead ahead) const {
    last_ = ahead.slot;
    return {ahead.row};
  }

  Match FindNext(std::string_view name) const {
    const uint64_t head =
        platform::LoadLittle<uint64_t>(name.data()) & kHeadMasks[std::min(name.size(), kWord)];
    const uint32_t guess = slots_[last_].next;
    if (Holds(slots_[guess], name, head)) {
      last_ = guess;
      return {slots_[guess].row};
    }
    const uint32_t found = SlotOf(name, head);
    if (slots_[found].row == nullptr) return FindPrefix(name);
    slots_[last_].next = found;
    last_ = found;
    return {slots_[found].row};
  }

 private:
  static constexpr size_t kWord = sizeof(uint64_t);
  // Keep the bytes of a name shorter than a word.
  static constexpr uint64_t kHeadMasks[kWord + 1] = {
      0,           0xFF,           0xFFFF,           0xFF'FFFF,
      0xFFFF'FFFF, 0xFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF, 0xFF'FFFF'FFFF'FFFF,
      UINT64_MAX};

  static constexpr unsigned kAllBytes = (1u << sizeof(Bytes)) - 1;

  struct Slot {
    uint64_t head = 0;  // The name's first word, filled up with zeros.
    uint64_t tail = 0;  // Its last word, if it is longer than one.
    size_t length = 0;
    const Row* row = nullptr;
    mutable uint32_t next = 0;  // The slot of the name that came after this one last time.
    // The bytes of `name="` and the mask that keeps as many. A name that does not fit, or that
    // holds a byte at which a name ends, has a pattern that no bytes match.
    Bytes quoted = {1};
    Bytes quoted_mask = {};
  };

  struct Prefix {
    std::string_view text;
    const Row* row;
  };

  static uint64_t HeadOf(std::string_view name);
  static void SetQuoted(Slot& slot, std::string_view name);

  static bool Holds(const Slot& slot, std::string_view name, uint64_t head) {
    if (slot.head != head || slot.length != name.size() || slot.row == nullptr) return false;
    if (name.size() <= kWord) return true;
    if (name.size() <= 2 * kWord) {
      return slot.tail == platform::LoadLittle<uint64_t>(name.end() - kWord);
    }
    return std::memcmp(slot.row->name, name.data(), name.size()) == 0;
  }

  // The slot that holds the name, or the free one where it belongs.
  uint32_t SlotOf(std::string_view name, uint64_t head) const {
    constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15;
    uint64_t key = head;
    if (name.size() > kWord) {
      key = key * kGoldenRatio + platform::LoadLittle<uint64_t>(name.end() - kWord);
    }
    for (size_t i = key * kGoldenRatio >> shift_;; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.row == nullptr || Holds(slot, name, head)) return static_cast<uint32_t>(i);
    }
  }

  Match Find(std::string_view name, uint64_t head) const {
    const Row* const row = slots_[SlotOf(name, head)].row;
    return row != nullptr ? Match{row} : FindPrefix(name);
  }

  Match FindPrefix(std::string_view name) const;

  std::vector<Slot> slots_;
  int shift_;  // Leaves as many bits of a hash as number the slots.
  mutable uint32_t last_ = 0;
  std::vector<Prefix> prefixes_;
};

}  // namespace qel::xml
