#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel::zip {

// The ZIP format's traditional encryption. It is weak, but it is what other programs expect. One
// object serves one member, whose bytes it must see in order.
class ZipCipher {
 public:
  // A member's data begins with this many encrypted bytes of salt.
  static constexpr size_t kHeaderSize = 12;

  explicit ZipCipher(std::string_view password) {
    for (const char c : password) Absorb(c);
  }

  void Encrypt(std::span<char> bytes) {
    for (char& byte : bytes) {
      const uint8_t plain = byte;
      byte = static_cast<char>(plain ^ KeystreamByte());
      Absorb(plain);
    }
  }

  void Decrypt(std::span<char> bytes) {
    for (char& byte : bytes) {
      const uint8_t plain = byte ^ KeystreamByte();
      byte = static_cast<char>(plain);
      Absorb(plain);
    }
  }

 private:
  static constexpr uint32_t kMultiplier = 134775813;

  uint32_t CrcStep(uint32_t crc, uint8_t byte) const {
    return crc_table_[(crc ^ byte) & 0xFF] ^ crc >> 8;
  }

  void Absorb(uint8_t plain) {
    key0_ = CrcStep(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * kMultiplier + 1;
    key2_ = CrcStep(key2_, key1_ >> 24);
  }

  uint8_t KeystreamByte() const {
    const uint32_t low = (key2_ | 2) & 0xFFFF;
    return low * (low ^ 1) >> 8;
  }

  const z_crc_t* crc_table_ = get_crc_table();
  uint32_t key0_ = 0x12345678;
  uint32_t key1_ = 0x23456789;
  uint32_t key2_ = 0x34567890;
};

}  // namespace qel::zip
