// Little-endian numbers in files and messages, at any alignment.
#pragma once

#include <bit>
#include <concepts>
#include <cstring>
#include <type_traits>

namespace qel::platform {

static_assert(std::endian::native == std::endian::little);

// The caller has checked that sizeof(T) bytes are there.
template <std::integral T>
[[nodiscard]] T LoadLittle(const void* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The width is always spelled out, as in StoreLittle<uint16_t>(field, size): it belongs to the
// format, not to whatever type the value happens to have.
template <std::integral T>
void StoreLittle(void* bytes, std::type_identity_t<T> value) {
  std::memcpy(bytes, &value, sizeof value);
}

// `bytes` is a string or a vector of bytes.
template <std::integral T>
void AppendLittle(auto& bytes, std::type_identity_t<T> value) {
  bytes.resize(bytes.size() + sizeof value);
  StoreLittle<T>(bytes.data() + bytes.size() - sizeof value, value);
}

}  // namespace qel::platform
