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

#define QEL_WIDE_VECTORS gnu::target("avx2,popcnt")

[[QEL_WIDE_VECTORS]] inline __m128i Load16(const void* bytes) {
  return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

[[QEL_WIDE_VECTORS]] inline uint32_t BitsOf(__m128i matches) {
  return static_cast<uint32_t>(_mm_movemask_epi8(matches));
}

[[QEL_WIDE_VECTORS]] inline __m128i Bytes(uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}

[[QEL_WIDE_VECTORS]] inline __m256i Units(char32_t unit) {
  return _mm256_set1_epi16(static_cast<int16_t>(unit));
}

// Signed bytes compare as 0x80 < ... < 0xFF < 0x00 < ... < 0x7F.
[[QEL_WIDE_VECTORS]] inline __m128i Between(__m128i bytes, uint8_t above, uint8_t below) {
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, Bytes(above)), _mm_cmpgt_epi8(Bytes(below), bytes));
}

[[QEL_WIDE_VECTORS]] inline __m128i Continuations(__m128i bytes) {
  return _mm_cmpeq_epi8(_mm_and_si128(bytes, Bytes(0xC0)), Bytes(0x80));
}

// Converts sixteen bytes at a time while they are ASCII or sequences of two or three bytes, and
// leaves whatever else it meets to the plain decoder: four-byte sequences, stray bytes and what
// they spoil. Only characters that are found whole and valid are decoded here, so the result cannot
// differ from that decoder's.
//
// Each block holds the characters that start among its sixteen bytes, and reads two more for the
// ends of the last ones. The stores write whole vectors, which the margin keeps within the target.
[[QEL_WIDE_VECTORS]] Extent TranscodeUtf8Wide(std::string_view text, char16_t* const target,
                                              size_t room) {
  constexpr size_t kMargin = 64;
  constexpr size_t kBlock = 16;
  const size_t safe = std::min(text.size(), room);
  if (safe <= kMargin) return {0, 0};

  const char* in = text.data();
  const char* const end = in + (safe - kMargin);
  char16_t* out = target;
  while (in < end) {
    const __m256i ahead = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    if (_mm256_movemask_epi8(ahead) == 0) {
      auto* const units = reinterpret_cast<__m256i*>(out);
      _mm256_storeu_si256(units, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(ahead)));
      _mm256_storeu_si256(units + 1, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(ahead, 1)));
      in += sizeof ahead;
      out += sizeof ahead;
      continue;
    }

    const __m128i first = Load16(in);
    const __m128i second = Load16(in + 1);
    const __m128i third = Load16(in + 2);
    const __m128i fourth = Load16(in + 3);
    const __m128i leads_of_two = Between(first, 0xC1, 0xE0);
    const __m128i leads_of_three = Between(first, 0xDF, 0xF0);
    const __m128i leads_of_four = Between(first, 0xEF, 0xF5);
    const __m128i others = _mm_or_si128(Between(first, 0xF4, 0x00), Between(first, 0xBF, 0xC2));
    // The second bytes that would make a sequence too short for its length, or too large.
    const __m128i out_of_range = _mm_or_si128(
        _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi8(first, Bytes(0xE0)), _mm_cmpgt_epi8(Bytes(0xA0), second)),
            _mm_and_si128(_mm_cmpeq_epi8(first, Bytes(0xF0)), _mm_cmpgt_epi8(Bytes(0x90), second))),
        _mm_and_si128(_mm_cmpeq_epi8(first, Bytes(0xF4)), Between(second, 0x8F, 0xC0)));

    // One bit for each of the nineteen bytes. The second unit of a pair goes where the sequence's
    // second byte was, which for the last byte of the block lies beyond it.
    const uint32_t continuations =
        BitsOf(Continuations(first)) | (BitsOf(Continuations(fourth)) >> 13) << kBlock;
    const uint32_t three = BitsOf(leads_of_three);
    const uint32_t four = BitsOf(leads_of_four);
    const uint32_t expected =
        (BitsOf(leads_of_two) | three | four) << 1 | (three | four) << 2 | four << 3;
    const uint32_t problems = BitsOf(others) | BitsOf(out_of_range) | (four & 0x8000) |
                              ((continuations ^ expected) & 0xFFFF) | (expected & ~continuations);

    // Where there is a problem, the characters before the one that holds it are still decoded here.
    uint32_t starts = (~continuations | four << 1) & 0xFFFF;
    size_t taken = kBlock + _mm_popcnt_u32(expected >> kBlock);
    const char* past = in;
    if (problems != 0) {
      const unsigned problem = std::countr_zero(problems);
      unsigned owner = problem;
      if ((expected >> problem & 1) != 0) {
        owner = std::bit_width(~continuations & ((1u << problem) - 1)) - 1;
      }
      starts &= (1u << owner) - 1;
      taken = owner;
      past += problem + 1;
    }

    const __m256i lead = _mm256_cvtepu8_epi16(first);
    const __m256i low_six = _mm256_set1_epi16(0x3F);
    const __m256i next = _mm256_and_si256(_mm256_cvtepu8_epi16(second), low_six);
    const __m256i after = _mm256_and_si256(_mm256_cvtepu8_epi16(third), low_six);
    const __m256i of_two = _mm256_or_si256(
        _mm256_slli_epi16(_mm256_and_si256(lead, _mm256_set1_epi16(0x1F)), 6), next);
    const __m256i of_three = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(lead, 12), _mm256_slli_epi16(next, 6)), after);
    // The high surrogate at the lead, the low one at the next byte, each from the bits it needs.
    const __m256i high_surrogate = _mm256_add_epi16(
        _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(lead, _mm256_set1_epi16(7)), 8),
                            _mm256_slli_epi16(next, 2)),
            _mm256_srli_epi16(after, 4)),
        Units(kFirstHighSurrogate - (kFirstSupplementary >> 10)));
    const __m256i low_surrogate = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(next, _mm256_set1_epi16(0x0F)), 6),
                        after),
        Units(kFirstLowSurrogate));
    __m256i units = _mm256_blendv_epi8(lead, of_two, _mm256_cvtepi8_epi16(leads_of_two));
    units = _mm256_blendv_epi8(units, of_three, _mm256_cvtepi8_epi16(leads_of_three));
    units = _mm256_blendv_epi8(units, high_surrogate, _mm256_cvtepi8_epi16(leads_of_four));
    units = _mm256_blendv_epi8(units, low_surrogate,
                               _mm256_cvtepi8_epi16(_mm_slli_si128(leads_of_four, 1)));

    const __m256i gather =
        _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(kLaneGather[starts & 0xFF].data())),
                                Load16(kLaneGather[starts >> 8].data()), 1);
    units = _mm256_shuffle_epi8(units, gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(units));
    out += _mm_popcnt_u32(starts & 0xFF);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(units, 1));
    out += _mm_popcnt_u32(starts >> 8);
    in += taken;

    while (in < past) {
      const Character character = Decode(in);
      Check<char>(character, Illegal::kReport);
      in += character.length;
      out += Encode(character.code, out);
    }
  }
  return {static_cast<size_t>(in - text.data()), static_cast<size_t>(out - target)};
}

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
bool HasWideVectors() { return false; }

#endif

constinit std::atomic<bool> g_use_wide_vectors = true;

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
  Extent done;
  if constexpr (std::is_same_v<T, char>) {
    const bool wide = HasWideVectors() && g_use_wide_vectors.load(std::memory_order_relaxed);
    done = wide ? TranscodeUtf8Wide(text, target, room) : TranscodeBulk(text, target, room);
  } else {
    done = TranscodeBulk(text, target, room);
  }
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
