/*
 * Offers the UTF-8 and UTF-16 converter as plain global functions over terminated texts, bounded
 * ones and single characters. Lengths come back as a pair, source units first and target units
 * second. Transcode writes no terminator, so the helpers here add it. Illegal input does not stop
 * a measurement or a conversion; it is reported and carried through.
 */
#include <qeldiag/runtime/utf.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "runtime/text/transcode.h"

namespace qel::utf {
namespace {

IntPair ToIntPair(Extent extent) {
  // Lengths above INT_MAX saturate, since a plain cast could turn them negative.
  const auto clamped = [](size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); };
  return {clamped(extent.source), clamped(extent.target)};
}

template <class T>
IntPair Lengths(std::basic_string_view<T> text) {
  return ToIntPair({text.size(), Measure(text, Illegal::kReport)});
}

template <class T>
IntPair LengthsWithinSource(const T* text, int limit) {
  // A negative limit would become a huge size_t, so it counts as zero. With limit 2, the bytes 61
  // C3 A9 are cut after C3, which is dropped as split, giving {1, 1}.
  return Lengths(WholeCharacters(text, std::max(limit, 0)));
}

template <class T>
IntPair LengthsWithinTarget(const T* text, int limit) {
  return ToIntPair(MeasureWhatFits(text, std::max(limit, 0), Illegal::kReport));
}

// The target needs room for every converted unit plus the terminator, as nothing bounds the
// writes.
template <class T>
void Convert(std::basic_string_view<T> text, Other<T>* target) {
  target[Transcode(text, target).target] = 0;
}

// No target is that large, so a caller that gives such a size sets no limit.
constexpr size_t kNoLimitFrom = size_t{1} << 63;

// Tells whether all of it fitted.
template <class T>
bool ConvertWhatFits(std::basic_string_view<T> text, Other<T>* target, size_t size) {
  // Without room even for the terminator nothing is written, and an empty text fails too.
  if (size == 0) return false;
  // One unit is held back for the terminator.
  const Extent done = Transcode(text, target, size >= kNoLimitFrom ? kUnlimited : size - 1);
  target[done.target] = 0;
  return done.source == text.size();
}

// Any single byte counts as stray here, ASCII included: 0x41 is reported and becomes 0xEC41.
Character DecodeBeyondAscii(const char* position) {
  const Character character = Decode(position);
  if (character.length > 1) return character;
  ReportFailure(kIllegalTag<char>);
  return {kRawByteBase + CodeOf(*position), 1, false};
}

bool IsTextCharacter(char32_t code) { return code >= ' ' || (code >= '\b' && code <= '\r'); }

}  // namespace
}  // namespace qel::utf

using namespace qel::utf;

IntPair strlen_wlen(const char* text) { return Lengths<char>(text); }
IntPair strnlen_wlen(const char* text, int bytes) { return LengthsWithinSource(text, bytes); }
IntPair strwnlen_wlen(const char* text, int units) { return LengthsWithinTarget(text, units); }
IntPair wcslen_u8len(const char16_t* text) { return Lengths<char16_t>(text); }
IntPair wcsnlen_u8len(const char16_t* text, int units) { return LengthsWithinSource(text, units); }

IntPair wcsu8nlen_u8len(const char16_t* text, int bytes) {
  return LengthsWithinTarget(text, bytes);
}

void u8str_to_wcs(const char* text, char16_t* target, size_t size) {
  if (!ConvertWhatFits<char>(text, target, size)) qel::ReportFailure("wcs small");
}

void wcs_to_u8str(const char16_t* text, char* target, size_t size) {
  if (!ConvertWhatFits<char16_t>(text, target, size)) qel::ReportFailure("u8str small");
}

void u8str_to_wcs_nocheck(const char* text, char16_t* target) { Convert<char>(text, target); }
void wcs_to_u8str_nocheck(const char16_t* text, char* target) { Convert<char16_t>(text, target); }

// Pure ASCII and empty input give false, as does any control character outside 0x08 to 0x0D.
bool isu8str(const char* text, size_t size) {
  bool beyond_ascii = false;
  for (size_t i = 0; i < size;) {
    const Character character = Decode(text + i, size - i);
    if (!character.legal || !IsTextCharacter(character.code)) return false;
    beyond_ascii |= character.length > 1;
    i += character.length;
  }
  return beyond_ascii;
}

int u880_u8len(const char* position) { return DecodeBeyondAscii(position).length; }

unsigned u880_to_w32(const char** position) {
  const Character character = DecodeBeyondAscii(*position);
  *position += character.length;
  return character.code;
}

int w3280_u8len(unsigned code) {
  return qel::IsAscii(code) ? 2 : EncodedLength<char>(Encodable(code));
}

// For example, 0x41 is written as C1 81, which Decode does not read back as one character.
int w3280_to_u8(unsigned code, char* target) {
  if (!qel::IsAscii(code)) return Encode(Encodable(code), target);
  // Callers write ASCII themselves; one that passes it here gets the two-byte form.
  EncodeSequence(code, 2, target);
  return 2;
}

unsigned check_surrogate(const char16_t* position) {
  const Character character = Decode(position);
  if (!character.legal) qel::ReportFailure(kIllegalTag<char16_t>);
  // Zero cannot be mistaken for a pair, whose code is at least 0x10000.
  return character.length == 2 ? character.code : 0;
}

// The length is fixed at four whatever the code, so 0x1F600 gives F0 9F 98 80.
void surrogate_to_4bytes_u8(unsigned code, char* target) { EncodeSequence(code, 4, target); }
void surrogate_to_double_u16(unsigned code, char16_t* target) { Encode(code, target); }
