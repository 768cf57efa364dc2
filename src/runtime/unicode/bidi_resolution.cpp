// The rules of UAX #9 that give each character a direction, for text that lies wholly at its
// paragraph's level. W1 needs no code: marks belong to their base's record.
#include <algorithm>
#include <array>
#include <vector>

#include "runtime/unicode/bidi_steps.h"

namespace qel::unicode {
namespace {

// X9: these take no part in the resolution.
bool IsIgnored(bidi_class type) { return type == BIDI_EMBEDDING || type == BIDI_BN; }

bool IsNumber(bidi_class type) { return type == BIDI_EN || type == BIDI_AN; }

bool IsNeutral(bidi_class type) {
  return type == BIDI_B || type == BIDI_S || type == BIDI_WS || type == BIDI_ON;
}

// The side to which a letter or a number pulls the neutrals around it.
bidi_class Pull(bidi_class type) { return type == BIDI_L ? BIDI_L : BIDI_R; }

struct BracketPair {
  size_t opening;
  size_t closing;
};

class Resolver {
 public:
  explicit Resolver(bidi_page& page) : page_(page), paragraph_(ParagraphDirection(page)) {
    list_.reserve(page.count);
    for (bidi_char& record : Records(page)) {
      if (record.base_units == 0) record.direction = record.table_class = paragraph_;
      if (record.direction == BIDI_ISOLATE) record.direction = record.table_class = BIDI_L;
      if (!IsIgnored(record.direction)) list_.push_back(&record);
    }
  }

  void Resolve() {
    ResolveArabic();
    JoinSeparatorsToNumbers();
    JoinTerminatorsToNumbers();
    ResolveRemainingWeakTypes();
    if (!page_.no_bracket_pairs) {
      for (const BracketPair pair : FindBracketPairs()) ResolveBrackets(pair);
    }
    ResolveNeutrals();
    ResetSeparators();
    ResolveIgnored();
  }

 private:
  size_t size() const { return list_.size(); }
  bidi_class& at(size_t index) { return list_[index]->direction; }

  void Fill(size_t first, size_t end, bidi_class type) {
    for (size_t i = first; i < end; ++i) at(i) = type;
  }

  // W2 and W3. In display order the letter that governs a number stands behind it.
  void ResolveArabic() {
    bool after_arabic = false;
    for (size_t i = 0; i < size(); ++i) {
      bidi_class& type = at(page_.display_to_logical ? size() - 1 - i : i);
      if (type == BIDI_AL) {
        after_arabic = true;
        type = BIDI_R;
      } else if (type == BIDI_L || type == BIDI_R || type == BIDI_B) {
        after_arabic = false;
      } else if (type == BIDI_EN && after_arabic) {
        type = BIDI_AN;
      }
    }
  }

  // W4.
  void JoinSeparatorsToNumbers() {
    for (size_t i = 1; i + 1 < size(); ++i) {
      const bidi_class number = at(i - 1);
      if (!IsNumber(number) || at(i + 1) != number) continue;
      if (at(i) == BIDI_CS || (at(i) == BIDI_ES && number == BIDI_EN)) at(i) = number;
    }
  }

  // W5.
  void JoinTerminatorsToNumbers() {
    for (size_t first = 0, end = 0; first < size(); first = ++end) {
      while (end < size() && at(end) == BIDI_ET) ++end;
      if ((first > 0 && at(first - 1) == BIDI_EN) || (end < size() && at(end) == BIDI_EN)) {
        Fill(first, end, BIDI_EN);
      }
    }
  }

  // W6 and W7.
  void ResolveRemainingWeakTypes() {
    bidi_class strong = paragraph_;
    for (bidi_char* record : list_) {
      bidi_class& type = record->direction;
      if (type == BIDI_L || type == BIDI_R) {
        strong = type;
      } else if (type == BIDI_B) {
        strong = paragraph_;
      } else if (type == BIDI_ES || type == BIDI_ET || type == BIDI_CS) {
        type = BIDI_ON;
      } else if (type == BIDI_EN && strong == BIDI_L) {
        type = BIDI_L;
      }
    }
  }

  // BD16, in the order of the opening brackets.
  std::vector<BracketPair> FindBracketPairs() {
    struct Open {
      size_t index;
      char16_t partner;
    };
    constexpr size_t kDeepestNesting = 63;
    std::array<Open, kDeepestNesting> stack;
    size_t depth = 0;
    std::vector<BracketPair> pairs;
    for (size_t i = 0; i < size(); ++i) {
      if (at(i) == BIDI_B) depth = 0;
      if (at(i) != BIDI_ON) continue;
      const char16_t unit = page_.text[list_[i]->first];
      const int bracket = isbracket_uni(unit);
      if (bracket > 0) {
        if (depth == kDeepestNesting) break;
        stack[depth++] = {i, static_cast<char16_t>(unit + bracket)};
      } else if (bracket < 0) {
        size_t match = depth;
        while (match > 0 && stack[match - 1].partner != unit) --match;
        if (match == 0) continue;
        depth = match - 1;
        pairs.push_back({stack[depth].index, i});
      }
    }
    std::ranges::sort(pairs, {}, &BracketPair::opening);
    return pairs;
  }

  // N0.
  void ResolveBrackets(BracketPair pair) {
    bool holds_opposite = false;
    for (size_t i = pair.opening + 1; i < pair.closing; ++i) {
      if (IsNeutral(at(i))) continue;
      if (Pull(at(i)) == paragraph_) {
        at(pair.opening) = at(pair.closing) = paragraph_;
        return;
      }
      holds_opposite = true;
    }
    if (holds_opposite) at(pair.opening) = at(pair.closing) = PullBefore(pair.opening);
  }

  bidi_class PullBefore(size_t index) {
    while (index-- > 0 && at(index) != BIDI_B) {
      if (!IsNeutral(at(index))) return Pull(at(index));
    }
    return paragraph_;
  }

  // N1 and N2. A paragraph separator pulls the paragraph's way, as the ends of the line do.
  void ResolveNeutrals() {
    bidi_class before = paragraph_;
    size_t first = 0;
    for (size_t i = 0; i < size(); ++i) {
      if (at(i) == BIDI_B) at(i) = paragraph_;
      if (IsNeutral(at(i))) continue;
      const bidi_class after = Pull(at(i));
      Fill(first, i, before == after ? after : paragraph_);
      before = after;
      first = i + 1;
    }
    Fill(first, size(), paragraph_);
  }

  // L1: separators, and the white space before them and at the end of the line.
  void ResetSeparators() {
    bool trailing = true;
    for (size_t i = size(); i-- > 0;) {
      const bidi_class type = list_[i]->table_class;
      if (type != BIDI_WS) trailing = type == BIDI_B || type == BIDI_S;
      if (trailing) at(i) = type == BIDI_B && page_.separators_apart ? BIDI_L : paragraph_;
    }
  }

  // Invisible characters go along with what precedes them, so that they split no run.
  void ResolveIgnored() {
    bidi_class preceding = paragraph_;
    for (bidi_char& record : Records(page_)) {
      if (IsIgnored(record.table_class)) {
        record.direction = preceding;
      } else if (record.table_class != BIDI_WS) {
        preceding = record.direction;
      }
    }
  }

  const bidi_page& page_;
  const bidi_class paragraph_;
  std::vector<bidi_char*> list_;  // The records that are not ignored.
};

}  // namespace

void ResolveDirections(bidi_page& page) { Resolver(page).Resolve(); }

}  // namespace qel::unicode
