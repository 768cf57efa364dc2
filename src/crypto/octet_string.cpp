// An ASN.1 OCTET STRING in its primitive form: a tag, a length and the bytes.
#include <qeldiag/crypto/crx.h>

#include <algorithm>
#include <bit>

#include "crypto/operation.h"

namespace qel::crypto {
namespace {

constexpr uint8_t kTag = 0x04;
// In the first byte of a length: the other bits count the bytes that hold it, high byte first.
constexpr uint8_t kLongForm = 0x80;

platform::Bytes HeaderFor(size_t size) {
  if (size < kLongForm) return {kTag, static_cast<uint8_t>(size)};
  size_t count = (std::bit_width(size) + 7) / 8;
  platform::Bytes header = {kTag, static_cast<uint8_t>(kLongForm | count)};
  while (count-- > 0) header.push_back(static_cast<uint8_t>(size >> count * 8));
  return header;
}

// A length may be written with more bytes than it needs, and whatever follows the value is ignored.
std::optional<ByteView> ContentOf(ByteView der) {
  if (der.size() < 2 || der[0] != kTag) return std::nullopt;
  size_t size = der[1];
  ByteView rest = der.subspan(2);
  if (size >= kLongForm) {
    const size_t count = size - kLongForm;
    if (count == 0 || count > sizeof size || count > rest.size()) return std::nullopt;
    size = 0;
    for (const uint8_t byte : rest.first(count)) size = size << 8 | byte;
    rest = rest.subspan(count);
  }
  if (size > rest.size()) return std::nullopt;
  return rest.first(size);
}

}  // namespace
}  // namespace qel::crypto

using namespace qel::crypto;

int CRX_OctetStringToBER(const unsigned char* data, unsigned int length, unsigned char** out,
                         unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> input = Input(data, length);
    const qel::platform::Bytes header = HeaderFor(length);
    uint8_t* der = output.Allocate(header.size() + length);
    if (!input || der == nullptr) return Failed("Unable to encode the data");
    std::copy(input->begin(), input->end(), std::copy(header.begin(), header.end(), der));
    output.Deliver(header.size() + length);
    return Succeeded();
  });
}

int CRX_BERToOctetString(const unsigned char* der, unsigned int length, unsigned char** out,
                         unsigned int* out_length) {
  return Traced([&] {
    Output output(out, out_length);
    const std::optional<ByteView> content = ContentOf(Input(der, length).value_or(ByteView()));
    if (!content || !output.DeliverCopy(*content)) return Failed("Unable to decode the data");
    return Succeeded();
  });
}
