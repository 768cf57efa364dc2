// Finds the end of a name, a value or a text sixteen bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qel::xml {

// White space, a control character or the terminator.
constexpr bool IsBlank(char c) { return static_cast<uint8_t>(c) <= ' '; }

using Bytes [[gnu::vector_size(16)]] = uint8_t;

// So many bytes can be read behind the terminator of a document.
inline constexpr size_t kScanPadding = sizeof(Bytes);

// The padding makes it safe to read so many bytes from anywhere up to the terminator.
inline Bytes BytesAt(const char* text) {
  Bytes bytes;
  std::memcpy(&bytes, text, sizeof bytes);
  return bytes;
}

// One bit for each byte of a comparison's result.
inline unsigned BitsOf(auto matches) {
#ifdef __SSE2__
  return _mm_movemask_epi8(std::bit_cast<__m128i>(matches));
#else
  unsigned bits = 0;
  for (size_t i = 0; i < sizeof matches; ++i) bits |= (matches[i] & 1u) << i;
  return bits;
#endif
}

// The first byte that is one of `stops`, or no greater than `kFloor` as the terminator always is.
template <uint8_t kFloor>
const char* ScanTo(const char* text, auto... stops) {
  for (;; text += sizeof(Bytes)) {
    Bytes bytes;
    std::memcpy(&bytes, text, sizeof bytes);
    const unsigned found =
        BitsOf(((bytes <= kFloor) | ... | (bytes == static_cast<uint8_t>(stops))));
    if (found != 0) return text + std::countr_zero(found);
  }
}

}  // namespace qel::xml
