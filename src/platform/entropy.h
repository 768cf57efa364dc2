// The system's source of unpredictable bytes.
#pragma once

#include <cstddef>
#include <span>

#include "platform/result.h"

namespace qel::platform {

// Fit for keys. Fails only where a sandbox forbids the call.
Status FillWithEntropy(std::span<std::byte> bytes);

}  // namespace qel::platform
