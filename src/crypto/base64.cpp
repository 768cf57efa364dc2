// Base64 as in RFC 4648, with a decoder that passes over whatever is not of the alphabet.
#include <qeldiag/crypto/crx.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "crypto/operation.h"

namespace qel::crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kLineBreak = "\r\n";
constexpr size_t kBytesPerLine = 48;

// The two characters of every twelve bits, which halves the look-ups.
constexpr auto kCharacterPairs = [] {
  std::array<std::array<char, 2>, 1 << 12> pairs{};
  for (size_t bits = 0; bits < pairs.size(); ++bits) {
    pairs[bits] = {kAlphabet[bits >> 6], kAlphabet[bits & 63]};
  }
  return pairs;
}();

// All bits are set, so one foreign character makes a whole group negative wherever it is shifted.
constexpr int8_t kForeign = -1;

constexpr auto kSextets = [] {
  std::array<int8_t, 256> sextets{};
  sextets.fill(kForeign);
  for (size_t value = 0; value < kAlphabet.size(); ++value) {
    sextets[kAlphabet[value]] = static_cast<int8_t>(value);
  }
  return sextets;
}();

// With the NUL.
size_t EncodedSize(size_t size, bool line_breaks) {
  const size_t lines = line_breaks ? (size + kBytesPerLine - 1) / kBytesPerLine : 0;
  return (size + 2) / 3 * 4 + lines * kLineBreak.size() + 1;
}

void EncodeGroup(const uint8_t* bytes, uint8_t* out) {
  const uint32_t group = bytes[0] << 16 | bytes[1] << 8 | bytes[2];
  std::memcpy(out, kCharacterPairs[group >> 12].data(), 2);
  std::memcpy(out + 2, kCharacterPairs[group & 0xFFF].data(), 2);
}

// Each of these returns the end of what it wrote.
uint8_t* EncodeLine(ByteView data, uint8_t* out) {
  for (; data.size() >= 3; data = data.subspan(3), out += 4) EncodeGroup(data.data(), out);
  if (data.empty()) return out;
  uint8_t last[3] = {};
  std::copy(data.begin(), data.end(), last);
  EncodeGroup(last, out);
  std::fill(out + data.size() + 1, out + 4, '=');
  return out + 4;
}

uint8_t* EncodeLines(ByteView data, uint8_t* out) {
  while (!data.empty()) {
    const ByteView line = data.first(std::min(data.size(), kBytesPerLine));
    out = std::copy(kLineBreak.begin(), kLineBreak.end(), EncodeLine(line, out));
    data = data.subspan(line.size());
  }
  return out;
}

void StoreGroup(int32_t group, uint8_t* out) {
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  out[2] = static_cast<uint8_t>(group);
}

// `out` has room for one group more than the text's whole ones.
uint8_t* Decode(ByteView text, uint8_t* out) {
  const uint8_t* at = text.data();
  const uint8_t* const end = at + text.size();
  while (at != end) {
    for (; end - at >= 4; at += 4, out += 3) {
      const int32_t group =
          kSextets[at[0]] << 18 | kSextets[at[1]] << 12 | kSextets[at[2]] << 6 | kSextets[at[3]];
      if (group < 0) break;
      StoreGroup(group, out);
    }
    // One group with foreign characters in it, or the short last one.
    int32_t group = 0;
    int count = 0;
    for (; at != end && count < 4; ++at) {
      if (kSextets[*at] != kForeign) group |= kSextets[*at] << (18 - 6 * count++);
    }
    StoreGroup(group, out);
    out += count * 6 / 8;
  }
  return out;
}

}  // namespace
}  // namespace qel::crypto

using namespace qel::crypto;

void CRX_BASE64_Encode(const unsigned char* data, unsigned int length, unsigned char** out,
                       unsigned int* out_length, int line_breaks) {
  Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    const size_t size = EncodedSize(length, line_breaks != 0);
    uint8_t* text = output.Allocate(size);
    if (!input || text == nullptr) return Failed();
    uint8_t* end = line_breaks != 0 ? EncodeLines(*input, text) : EncodeLine(*input, text);
    *end = '\0';
    output.Deliver(size);
    return Succeeded();
  });
}

void CRX_BASE64_Decode(const unsigned char* text, unsigned int length, unsigned char** out,
                       unsigned int* out_length) {
  Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(text, length);
    uint8_t* bytes = output.Allocate((size_t{length} / 4 + 1) * 3);
    if (!input || bytes == nullptr) return Failed();
    output.Deliver(Decode(*input, bytes) - bytes);
    return Succeeded();
  });
}
