// The objects behind the callers' handles; null for the handle 0.
#pragma once

#include <qeldiag/platform/crypto_types.h>

#include "platform/crypto/hash.h"
#include "platform/crypto/provider.h"

namespace qel::crypto {

inline platform::Provider* ProviderOf(HCRYPTPROV handle) {
  return reinterpret_cast<platform::Provider*>(handle);
}

inline platform::Hash* HashOf(HCRYPTHASH handle) {
  return reinterpret_cast<platform::Hash*>(handle);
}

}  // namespace qel::crypto
