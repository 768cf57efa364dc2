#pragma once

#include <qeldiag/crypto/crx.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/fuzz_target.h"

namespace qel::fuzz {

// The block that `function(input, length, out, out_length, more...)` gives, if any.
std::optional<std::string> BlockOf(auto function, std::string_view input, auto... more) {
  unsigned char* block = nullptr;
  unsigned length = 0;
  function(reinterpret_cast<const unsigned char*>(input.data()), input.size(), &block, &length,
           more...);
  QEL_FUZZ_CHECK(block != nullptr || length == 0);
  if (block == nullptr) return std::nullopt;
  std::string bytes(block, block + length);
  CRX_FreeData(block);
  return bytes;
}

}  // namespace qel::fuzz
