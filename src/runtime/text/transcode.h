// Measuring, cutting and converting whole texts between UTF-8 and UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/text/utf_rules.h"

namespace qel::utf {

inline constexpr size_t kUnlimited = SIZE_MAX;

struct Extent {
  size_t source;  // Units read.
  size_t target;  // Units that they take in the other encoding.
};

// Whether stray bytes and lone surrogates go to the failure callback. A caller that measures only
// to convert next ignores them the first time.
enum class Illegal { kReport, kIgnore };

// The units that `text` takes in the other encoding.
template <class T>
size_t Measure(std::basic_string_view<T> text, Illegal illegal);

// The longest start of a terminated text that takes at most `room` units in the other encoding.
// Reading stops once the room is used up.
template <class T>
Extent MeasureWhatFits(const T* text, size_t room, Illegal illegal);

// Converts whole characters while they fit into `room` units, and writes no terminator.
template <class T>
Extent Transcode(std::basic_string_view<T> text, Other<T>* target, size_t room = kUnlimited);

// Whether no byte is a stray one.
bool IsValid(std::string_view text);

// Whether UTF-8 is decoded with 256-bit vectors on a processor that has them, as it is from the
// start. Tests turn them off to reach the plain path; it is the same conversion either way.
void UseWideVectors(bool use);

// A text that was cut, without a last character that the cut may have split.
std::string_view WithoutSplitEnd(std::string_view text);
std::u16string_view WithoutSplitEnd(std::u16string_view text);

// The whole characters among the first `limit` units of a text, which need not be terminated if it
// is that long.
template <class T>
std::basic_string_view<T> WholeCharacters(const T* text, size_t limit) {
  const std::basic_string_view<T> start = BoundedView(text, limit);
  return start.size() < limit ? start : WithoutSplitEnd(start);
}

}  // namespace qel::utf
