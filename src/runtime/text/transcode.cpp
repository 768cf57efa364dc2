#include "runtime/text/transcode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace qel::utf {
namespace {

// ASCII is taken in blocks of this many bytes of the source.
using Block = std::array<uint64_t, 2>;

template <class T>
constexpr size_t kBlockUnits = sizeof(Block) / sizeof(T);

// How many units at the start of a block are ASCII.
template <class T>
size_t LeadingAscii(const T* text) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kBeyondAscii = sizeof(T) == 1 ? 0x8080808080808080 : 0xFF80FF80FF80FF80;
  constexpr int kUnitBits = 8 * sizeof(T);
  Block block;
  std::memcpy(&block, text, sizeof block);
  const uint64_t low = block[0] & kBeyondAscii;
  const uint64_t high = block[1] & kBeyondAscii;
  if ((low | high) == 0) return kBlockUnits<T>;
  return (low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high)) / kUnitBits;
}

// The local copy tells the compiler that nothing overlaps, so it uses vector instructions.
template <class T>
void CastBlock(const T* text, Other<T>* target) {
  std::array<std::make_unsigned_t<T>, kBlockUnits<T>> units;
  std::memcpy(&units, text, sizeof units);
  for (size_t i = 0; i < units.size(); ++i) target[i] = static_cast<Other<T>>(units[i]);
}

template <class T>
void Check(const Character& character, Illegal illegal) {
  if (!character.legal && illegal == Illegal::kReport) ReportFailure(kIllegalTag<T>);
}

// Converts as far as it can without looking at either end for each character.
//
// A block is cast whole even if only its start is ASCII. The margin leaves enough source to
// overwrite the rest of it, so a target that is exactly as long as the result is not overrun.
template <class T>
Extent TranscodeBulk(std::basic_string_view<T> text, Other<T>* const target, size_t room) {
  constexpr size_t kMargin = kLongestCharacter * kBlockUnits<T>;
  constexpr size_t kMostPerUnit = sizeof(T) == 1 ? 1 : 3;
  const size_t safe = std::min(text.size(), room / kMostPerUnit);
  if (safe <= kMargin) return {0, 0};

  const T* in = text.data();
  const T* const end = in + (safe - kMargin);
  Other<T>* out = target;
  while (in < end) {
    if (IsAscii(*in)) {
      const size_t count = LeadingAscii(in);
      CastBlock(in, out);
      in += count;
      out += count;
    } else {
      const Character character = Decode(in);
      Check<T>(character, Illegal::kReport);
      in += character.length;
      out += Encode(character.code, out);
    }
  }
  return {static_cast<size_t>(in - text.data()), static_cast<size_t>(out - target)};
}

// Whether more bytes could make a valid sequence of these, which are too few to be one.
bool IsUnfinishedSequence(std::string_view bytes) {
  // The second byte's range depends on the first, but always holds one of these.
  for (const char filler : {'\x80', '\xBF'}) {
    std::array<char, kLongestCharacter> completed;
    completed.fill(filler);
    bytes.copy(completed.data(), completed.size());
    if (Decode(completed.data()).length > bytes.size()) return true;
  }
  return false;
}

}  // namespace

template <class T>
size_t Measure(std::basic_string_view<T> text, Illegal illegal) {
  size_t needed = 0;
  while (!text.empty()) {
    if (IsAscii(text.front()) && text.size() >= kBlockUnits<T>) {
      const size_t count = LeadingAscii(text.data());
      needed += count;
      text.remove_prefix(count);
    } else {
      const Character character = Decode(text.data(), text.size());
      Check<T>(character, illegal);
      needed += EncodedLength<Other<T>>(character.code);
      text.remove_prefix(character.length);
    }
  }
  return needed;
}

template <class T>
Extent MeasureWhatFits(const T* text, size_t room, Illegal illegal) {
  Extent done = {0, 0};
  while (done.target < room && text[done.source] != 0) {
    const Character character = Decode(text + done.source);
    const size_t needed = EncodedLength<Other<T>>(character.code);
    if (needed > room - done.target) break;
    Check<T>(character, illegal);
    done.source += character.length;
    done.target += needed;
  }
  return done;
}

template <class T>
Extent Transcode(std::basic_string_view<T> text, Other<T>* target, size_t room) {
  Extent done = TranscodeBulk(text, target, room);
  while (done.source < text.size()) {
    const Character character = Decode(&text[done.source], text.size() - done.source);
    if (EncodedLength<Other<T>>(character.code) > room - done.target) break;
    Check<T>(character, Illegal::kReport);
    done.source += character.length;
    done.target += Encode(character.code, target + done.target);
  }
  return done;
}

bool IsValid(std::string_view text) {
  while (!text.empty()) {
    const Character character = Decode(text.data(), text.size());
    if (!character.legal) return false;
    text.remove_prefix(character.length);
  }
  return true;
}

std::string_view WithoutSplitEnd(std::string_view text) {
  for (size_t tail = 1; tail < kLongestCharacter && tail <= text.size(); ++tail) {
    const size_t start = text.size() - tail;
    if (IsContinuation(text[start])) continue;
    return IsUnfinishedSequence(text.substr(start)) ? text.substr(0, start) : text;
  }
  return text;
}

std::u16string_view WithoutSplitEnd(std::u16string_view text) {
  if (!text.empty() && IsHighSurrogate(text.back())) text.remove_suffix(1);
  return text;
}

template size_t Measure(std::string_view, Illegal);
template size_t Measure(std::u16string_view, Illegal);
template Extent MeasureWhatFits(const char*, size_t, Illegal);
template Extent MeasureWhatFits(const char16_t*, size_t, Illegal);
template Extent Transcode(std::string_view, char16_t*, size_t);
template Extent Transcode(std::u16string_view, char*, size_t);

}  // namespace qel::utf
