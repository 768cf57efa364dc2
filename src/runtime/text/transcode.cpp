#include "runtime/text/transcode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#endif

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

// The source that the fast paths leave to the end. When the room is not given, the target holds the
// result, and a margin of source also has to promise enough of it for the widest store.
template <class T>
constexpr size_t SourceMargin(size_t room, size_t reach, size_t widest_store) {
  constexpr size_t kMostSourcePerUnit = sizeof(T) == 1 ? 3 : 1;
  return room == kUnlimited ? std::max(reach, kMostSourcePerUnit * widest_store) : reach;
}

// Converts as far as it can without looking at either end for each character.
//
// A block is cast whole even if only its start is ASCII; the room left keeps that within the
// target.
template <class T>
Extent TranscodeBulk(std::basic_string_view<T> text, Other<T>* const target, size_t room) {
  constexpr size_t kReach = kBlockUnits<T> + kLongestCharacter;
  constexpr size_t kWidestStore = kBlockUnits<T>;
  const size_t margin = SourceMargin<T>(room, kReach, kWidestStore);
  if (text.size() <= margin) return {0, 0};

  const T* in = text.data();
  const T* const end = in + (text.size() - margin);
  Other<T>* out = target;
  while (in < end && room - static_cast<size_t>(out - target) >= kWidestStore) {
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

#ifdef __x86_64__

// For each pattern of character starts among eight 16-bit lanes, the byte shuffle that moves those
// lanes to the front, in order, with zeros behind them.
using LaneGather = std::array<std::array<uint8_t, 16>, 256>;

constexpr LaneGather MakeLaneGather() {
  LaneGather table{};
  for (size_t starts = 0; starts < table.size(); ++starts) {
    size_t out = 0;
    for (uint8_t lane = 0; lane < 8; ++lane) {
      if ((starts >> lane & 1) == 0) continue;
      table[starts][out++] = 2 * lane;
      table[starts][out++] = 2 * lane + 1;
    }
    while (out < table[starts].size()) table[starts][out++] = 0x80;
  }
  return table;
}

constexpr LaneGather kLaneGather = MakeLaneGather();

// A block is sixteen bytes of source, one per lane; its last characters may end in the three bytes
// after it. A run of ASCII is taken thirty-two bytes at a time.
constexpr size_t kBlock = 16;
constexpr size_t kAsciiRun = 32;
constexpr uint32_t kAllLanes = 0xFFFF;

// What a lead byte can be. Signed bytes compare as 0x80 < ... < 0xFF < 0x00 < ... < 0x7F, so each
// range is given by the bytes just outside it.
constexpr uint8_t kBeforeLeadsOfTwo = 0xC1;  // 0xC0 and 0xC1 would only start overlong forms.
constexpr uint8_t kLastLeadOfTwo = 0xDF;
constexpr uint8_t kFirstLeadOfThree = 0xE0;
constexpr uint8_t kLastLeadOfThree = 0xEF;
constexpr uint8_t kFirstLeadOfFour = 0xF0;
constexpr uint8_t kLastLeadOfFour = 0xF4;
constexpr uint8_t kPastLeads = 0xF5;

// Continuation bytes, 0x80 to 0xBF, come first in the signed order, before this one.
constexpr uint8_t kPastContinuations = 0xC0;

// The second bytes that those leads need at least, or at most, to stay short and within Unicode.
constexpr uint8_t kLeastAfterFirstLeadOfThree = 0xA0;
constexpr uint8_t kLeastAfterFirstLeadOfFour = 0x90;
constexpr uint8_t kMostAfterLastLeadOfFour = 0x8F;

// The payload bits of each kind of byte.
constexpr char16_t kContinuationBits = 0x3F;
constexpr char16_t kCodeOfTwoBits = 0x7FF;
constexpr char16_t kLeadOfFourBits = 0x07;
constexpr char16_t kLowSurrogateBitsOfSecond = 0x0F;

// Sign extension puts 0xFF above a byte beyond ASCII; keeping these bits of the result makes it the
// stand-in of a stray byte, and leaves ASCII as it is.
constexpr char16_t kAloneBits = kRawByteBase | 0xFF;

#define QEL_WIDE_VECTORS gnu::target("avx2,popcnt")
// The steps of the loops below, which keep their vectors in registers only when inlined.
#define QEL_WIDE_STEP QEL_WIDE_VECTORS, gnu::always_inline

[[QEL_WIDE_STEP]] inline __m128i Load16(const void* bytes) {
  return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

[[QEL_WIDE_STEP]] inline uint32_t BitsOf(__m128i matches) {
  return static_cast<uint32_t>(_mm_movemask_epi8(matches));
}

[[QEL_WIDE_STEP]] inline __m128i Bytes(uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}

[[QEL_WIDE_STEP]] inline __m256i Units(char32_t unit) {
  return _mm256_set1_epi16(static_cast<int16_t>(unit));
}

[[QEL_WIDE_STEP]] inline __m128i Between(__m128i bytes, uint8_t above, uint8_t below) {
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, Bytes(above)), _mm_cmpgt_epi8(Bytes(below), bytes));
}

[[QEL_WIDE_STEP]] inline __m128i Continuations(__m128i bytes) {
  return _mm_cmpgt_epi8(Bytes(kPastContinuations), bytes);
}

[[QEL_WIDE_STEP]] inline int Count(uint32_t lanes) { return _mm_popcnt_u32(lanes); }

// What a block leaves to the next: the bytes there that its last character continues into, and
// whether that character is a pair whose second unit belongs to the first of those bytes.
struct Carry {
  uint32_t continued = 0;
  uint32_t pair_end = 0;
};

// A block as the plain decoder reads it. Every byte that no valid sequence continues starts a unit
// of UTF-16: ASCII, a valid sequence's lead, or a stray byte. So does the second byte of a
// four-byte sequence, which takes the pair's second unit.
struct BlockShape {
  // The block's bytes, and the same from one and two bytes on, for the ends of sequences.
  __m128i first, second, third;
  // The lanes that lead a valid sequence of two, three and four bytes.
  __m128i twos, threes, fours;
  // The lanes that take the second unit of a pair.
  __m128i pair_ends;
  uint32_t starts;  // One bit per lane that gives a unit.
  uint32_t strays;  // One bit per stray byte.
  Carry carry;
};

[[QEL_WIDE_STEP]] inline BlockShape ClassifyBlock(const char* in, Carry carry) {
  BlockShape shape;
  shape.first = Load16(in);
  shape.second = Load16(in + 1);
  shape.third = Load16(in + 2);
  const __m128i fourth = Load16(in + 3);
  const __m128i one_more = Continuations(shape.second);
  const __m128i two_more = _mm_and_si128(one_more, Continuations(shape.third));
  const __m128i three_more = _mm_and_si128(two_more, Continuations(fourth));
  const __m128i first = shape.first;
  const __m128i second = shape.second;
  const __m128i too_short_or_large = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, Bytes(kFirstLeadOfThree)),
                                 _mm_cmpgt_epi8(Bytes(kLeastAfterFirstLeadOfThree), second)),
                   _mm_and_si128(_mm_cmpeq_epi8(first, Bytes(kFirstLeadOfFour)),
                                 _mm_cmpgt_epi8(Bytes(kLeastAfterFirstLeadOfFour), second))),
      _mm_and_si128(_mm_cmpeq_epi8(first, Bytes(kLastLeadOfFour)),
                    _mm_cmpgt_epi8(second, Bytes(kMostAfterLastLeadOfFour))));

  shape.twos = _mm_and_si128(Between(first, kBeforeLeadsOfTwo, kFirstLeadOfThree), one_more);
  shape.threes =
      _mm_andnot_si128(too_short_or_large,
                       _mm_and_si128(Between(first, kLastLeadOfTwo, kFirstLeadOfFour), two_more));
  shape.fours = _mm_andnot_si128(
      too_short_or_large, _mm_and_si128(Between(first, kLastLeadOfThree, kPastLeads), three_more));
  shape.pair_ends = _mm_or_si128(_mm_slli_si128(shape.fours, 1),
                                 _mm_cvtsi32_si128(static_cast<int>(0 - carry.pair_end) & 0xFF));

  const uint32_t twos = BitsOf(shape.twos);
  const uint32_t threes = BitsOf(shape.threes);
  const uint32_t fours = BitsOf(shape.fours);
  const uint32_t leads = twos | threes | fours;
  // The bytes that valid sequences continue into, up to three beyond the block.
  const uint32_t continued = leads << 1 | (threes | fours) << 2 | fours << 3 | carry.continued;
  shape.starts = (~continued | fours << 1 | carry.pair_end) & kAllLanes;
  shape.strays = BitsOf(first) & ~continued & ~leads & kAllLanes;
  shape.carry = {continued >> kBlock, fours >> (kBlock - 1)};
  return shape;
}

// How far past its start a block may store: its first half's units and sixteen more.
constexpr size_t kBlockStoreReach = kBlock / 2 + kBlock;

// Writes the units of a classified block, and perhaps more, which later blocks overwrite: up to
// kBlockStoreReach units from `out`. Returns the end of those that count.
[[QEL_WIDE_STEP]] inline char16_t* WriteBlock(const BlockShape& shape, char16_t* out) {
  const __m256i lead = _mm256_cvtepu8_epi16(shape.first);
  const __m256i next =
      _mm256_and_si256(_mm256_cvtepu8_epi16(shape.second), Units(kContinuationBits));
  const __m256i after =
      _mm256_and_si256(_mm256_cvtepu8_epi16(shape.third), Units(kContinuationBits));
  const __m256i alone = _mm256_and_si256(_mm256_cvtepi8_epi16(shape.first), Units(kAloneBits));
  // A sequence of two keeps the lead's five bits of payload below its marks; one of three shifts
  // the same six bits further, which pushes the marks out of the unit and leaves four.
  const __m256i lead_and_next = _mm256_or_si256(_mm256_slli_epi16(lead, 6), next);
  const __m256i of_two = _mm256_and_si256(lead_and_next, Units(kCodeOfTwoBits));
  const __m256i of_three = _mm256_or_si256(_mm256_slli_epi16(lead_and_next, 6), after);
  // The high surrogate at the lead, the low one at the next byte, each from the bits it needs.
  const __m256i high_surrogate = _mm256_add_epi16(
      _mm256_or_si256(
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(lead, Units(kLeadOfFourBits)), 8),
                          _mm256_slli_epi16(next, 2)),
          _mm256_srli_epi16(after, 4)),
      Units(kFirstHighSurrogate - (kFirstSupplementary >> 10)));
  const __m256i low_surrogate = _mm256_or_si256(
      _mm256_or_si256(
          _mm256_slli_epi16(_mm256_and_si256(next, Units(kLowSurrogateBitsOfSecond)), 6), after),
      Units(kFirstLowSurrogate));

  __m256i units = _mm256_blendv_epi8(alone, of_two, _mm256_cvtepi8_epi16(shape.twos));
  units = _mm256_blendv_epi8(units, of_three, _mm256_cvtepi8_epi16(shape.threes));
  units = _mm256_blendv_epi8(units, high_surrogate, _mm256_cvtepi8_epi16(shape.fours));
  units = _mm256_blendv_epi8(units, low_surrogate, _mm256_cvtepi8_epi16(shape.pair_ends));

  const __m256i gather = _mm256_inserti128_si256(
      _mm256_castsi128_si256(Load16(kLaneGather[shape.starts & 0xFF].data())),
      Load16(kLaneGather[shape.starts >> 8].data()), 1);
  units = _mm256_shuffle_epi8(units, gather);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(units));
  out += Count(shape.starts & 0xFF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(units, 1));
  return out + Count(shape.starts >> 8);
}

[[QEL_WIDE_STEP]] inline bool IsAsciiRun(const char* in) {
  return _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))) == 0;
}

[[QEL_WIDE_STEP]] inline void WriteAsciiRun(const char* in, char16_t* out) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  auto* const units = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(units, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
  _mm256_storeu_si256(units + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
}

// The fast paths count the stray bytes and report them once they are done, which keeps the calls
// out of the loop.
void ReportStrays(size_t count) {
  for (; count > 0; --count) ReportFailure(kIllegalTag<char>);
}

// Where the fast path stops: after the bytes that the last block's character continues into, or,
// when that character's second unit is still to come, at its lead, without its first.
Extent Stopped(const char* in, const char* start, size_t units, Carry carry) {
  if (carry.pair_end != 0) return {static_cast<size_t>(in - start) - 1, units - 1};
  return {static_cast<size_t>(in - start) + std::popcount(carry.continued), units};
}

// Converts a block or a run of ASCII at a time, stray bytes and all, as the plain decoder would.
// The blocks follow each other at a fixed stride, so none waits for the one before to be read
// before it can be loaded; what they share is the carry.
//
// A run writes only the units of its own bytes, so runs go on as far as they can read. A block
// stores further than its units, so without a room the blocks stop earlier, where the source left
// still promises that much of the result.
[[QEL_WIDE_VECTORS]] Extent TranscodeUtf8Wide(std::string_view text, char16_t* const target,
                                              size_t room) {
  constexpr size_t kReach = kAsciiRun + kLongestCharacter;
  if (text.size() <= kReach) return {0, 0};
  const size_t block_margin =
      SourceMargin<char>(room, kAsciiRun, kBlockStoreReach) + kLongestCharacter;

  const char* in = text.data();
  const char* const runs_end = in + (text.size() - kReach);
  const char* const blocks_end = in + (text.size() - std::min(block_margin, text.size()));
  char16_t* out = target;
  Carry carry;
  size_t strays = 0;
  while (in < runs_end) {
    const size_t room_left = room - static_cast<size_t>(out - target);
    if (room_left >= kAsciiRun && IsAsciiRun(in)) {
      WriteAsciiRun(in, out);
      in += kAsciiRun;
      out += kAsciiRun;
      continue;
    }
    if (in >= blocks_end || room_left < kBlockStoreReach) break;
    const BlockShape shape = ClassifyBlock(in, carry);
    strays += Count(shape.strays);
    out = WriteBlock(shape, out);
    carry = shape.carry;
    in += kBlock;
  }
  ReportStrays(strays);
  return Stopped(in, text.data(), static_cast<size_t>(out - target), carry);
}

// Counts as the conversion above converts, without writing.
[[QEL_WIDE_VECTORS]] Extent MeasureUtf8Wide(std::string_view text, Illegal illegal) {
  if (text.size() <= kAsciiRun) return {0, 0};
  const char* in = text.data();
  const char* const end = in + (text.size() - kAsciiRun);
  size_t units = 0;
  Carry carry;
  size_t strays = 0;
  while (in < end) {
    if (IsAsciiRun(in)) {
      in += kAsciiRun;
      units += kAsciiRun;
      continue;
    }
    const BlockShape shape = ClassifyBlock(in, carry);
    strays += Count(shape.strays);
    units += Count(shape.starts);
    carry = shape.carry;
    in += kBlock;
  }
  if (illegal == Illegal::kReport) ReportStrays(strays);
  return Stopped(in, text.data(), units, carry);
}

#undef QEL_WIDE_STEP
#undef QEL_WIDE_VECTORS

bool HasWideVectors() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

#else

Extent TranscodeUtf8Wide(std::string_view, char16_t*, size_t) { return {0, 0}; }
Extent MeasureUtf8Wide(std::string_view, Illegal) { return {0, 0}; }
bool HasWideVectors() { return false; }

#endif

constinit std::atomic<bool> g_use_wide_vectors = true;

bool UsesWideVectors() {
  return HasWideVectors() && g_use_wide_vectors.load(std::memory_order_relaxed);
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
  if constexpr (std::is_same_v<T, char>) {
    if (UsesWideVectors()) {
      const Extent done = MeasureUtf8Wide(text, illegal);
      text.remove_prefix(done.source);
      needed = done.target;
    }
  }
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
  Extent done = {0, 0};
  if constexpr (std::is_same_v<T, char>) {
    if (UsesWideVectors()) done = TranscodeUtf8Wide(text, target, room);
  }
  // What the vectors leave, which is the whole of a short text, still has runs of ASCII.
  const Extent bulk = TranscodeBulk(text.substr(done.source), target + done.target,
                                    room == kUnlimited ? kUnlimited : room - done.target);
  done = {done.source + bulk.source, done.target + bulk.target};
  while (done.source < text.size()) {
    const Character character = Decode(&text[done.source], text.size() - done.source);
    if (EncodedLength<Other<T>>(character.code) > room - done.target) break;
    Check<T>(character, Illegal::kReport);
    done.source += character.length;
    done.target += Encode(character.code, target + done.target);
  }
  return done;
}

void UseWideVectors(bool use) { g_use_wide_vectors.store(use, std::memory_order_relaxed); }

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
