// One value of a setting of any type. Only the setting knows which type that is.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace qel::settings {

// A text or an array is a block that copies of the value share. The default is 0, or no block.
struct Value {
  uint64_t word = 0;  // A number's bits, or how many elements the block has.
  std::shared_ptr<void> block;
};

inline Value NumberValue(int number) { return {static_cast<uint32_t>(number), nullptr}; }
inline Value NumberValue(double number) { return {std::bit_cast<uint64_t>(number), nullptr}; }

template <class T>
T NumberOf(uint64_t word) {
  if constexpr (std::is_same_v<T, double>) return std::bit_cast<double>(word);
  return static_cast<T>(word);
}

// Zeros for null `elements`. A further zero follows them, which ends a text.
template <class T>
Value BlockValue(const T* elements, size_t count) {
  std::shared_ptr<T[]> block = std::make_shared<T[]>(count + 1);
  if (elements != nullptr) std::copy_n(elements, count, block.get());
  return {count, std::move(block)};
}

template <class T>
Value TextValue(const T* text) {
  return BlockValue(text, text != nullptr ? std::char_traits<T>::length(text) : 0);
}

template <class T>
std::span<T> ElementsOf(const Value& value) {
  return {static_cast<T*>(value.block.get()), value.word};
}

template <class T = char>
std::basic_string_view<T> TextOf(const Value& value) {
  return {static_cast<const T*>(value.block.get()), value.word};
}

}  // namespace qel::settings
