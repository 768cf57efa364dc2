// Base64 as in RFC 4648, with a decoder that passes over whatever is not of the alphabet.
#include <qeldiag/crypto/crx.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "crypto/operation.h"
#include "platform/byte_order.h"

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

// A group is kept with its first byte lowest, ready to be stored; the fourth byte holds this flag.
constexpr uint32_t kForeign = 1 << 24;

// What a character adds to its group, for each of the four places in it.
constexpr auto kGroupBits = [] {
  std::array<std::array<uint32_t, 256>, 4> table{};
  for (size_t place = 0; place < table.size(); ++place) {
    table[place].fill(kForeign);
    for (uint32_t sextet = 0; sextet < kAlphabet.size(); ++sextet) {
      const uint32_t bits = sextet << (18 - 6 * place);
      table[place][kAlphabet[sextet]] = bits >> 16 | (bits & 0xFF00) | (bits & 0xFF) << 16;
    }
  }
  return table;
}();

// With the NUL.
size_t EncodedSize(size_t size, bool line_breaks) {
  const size_t lines = line_breaks ? (size + kBytesPerLine - 1) / kBytesPerLine : 0;
  return (size + 2) / 3 * 4 + lines * kLineBreak.size() + 1;
}

// Takes the low 24 bits.
void EncodeGroup(uint64_t group, uint8_t* out) {
  std::memcpy(out, kCharacterPairs[group >> 12 & 0xFFF].data(), 2);
  std::memcpy(out + 2, kCharacterPairs[group & 0xFFF].data(), 2);
}

// From here on, each returns the end of what it wrote.
uint8_t* EncodeLine(ByteView data, uint8_t* out) {
  // Two groups from one load, while there are eight bytes to load.
  for (; data.size() >= 8; data = data.subspan(6), out += 8) {
    const uint64_t bits = __builtin_bswap64(platform::LoadLittle<uint64_t>(data.data()));
    EncodeGroup(bits >> 40, out);
    EncodeGroup(bits >> 16, out + 4);
  }
  for (; !data.empty(); out += 4) {
    const size_t count = std::min<size_t>(data.size(), 3);
    uint64_t group = 0;
    for (size_t i = 0; i < count; ++i) group |= data[i] << (16 - 8 * i);
    EncodeGroup(group, out);
    std::fill(out + count + 1, out + 4, '=');
    data = data.subspan(count);
  }
  return out;
}

uint8_t* EncodeLines(ByteView data, uint8_t* out) {
  while (!data.empty()) {
    const ByteView line = data.first(std::min(data.size(), kBytesPerLine));
    out = std::copy(kLineBreak.begin(), kLineBreak.end(), EncodeLine(line, out));
    data = data.subspan(line.size());
  }
  return out;
}

// Groups are stored as four bytes, so there is room for that many past the text's whole groups.
size_t DecodingRoom(size_t size) { return size / 4 * 3 + 4; }

uint8_t* Decode(ByteView text, uint8_t* out) {
  const uint8_t* at = text.data();
  const uint8_t* const end = at + text.size();
  while (at != end) {
    for (size_t groups = (end - at) / 4; groups > 0; --groups, at += 4, out += 3) {
      const uint32_t group =
          kGroupBits[0][at[0]] | kGroupBits[1][at[1]] | kGroupBits[2][at[2]] | kGroupBits[3][at[3]];
      if (group >= kForeign) break;
      platform::StoreLittle<uint32_t>(out, group);
    }
    // One group with foreign characters in it, or the short last one.
    uint32_t group = 0;
    int count = 0;
    for (; at != end && count < 4; ++at) {
      if (kGroupBits[count][*at] != kForeign) group |= kGroupBits[count++][*at];
    }
    platform::StoreLittle<uint32_t>(out, group);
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
    uint8_t* bytes = output.Allocate(DecodingRoom(length));
    if (!input || bytes == nullptr) return Failed();
    output.Deliver(Decode(*input, bytes) - bytes);
    return Succeeded();
  });
}
