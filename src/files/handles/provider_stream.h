// The names that an installed provider takes over. Both functions give nothing for any other.
#pragma once

#include <qeldiag/files/file_api.h>

#include <cstdint>
#include <optional>

#include "files/handles/outcome.h"

namespace qel::files {

std::optional<Outcome> OpenProviderStream(const char* name, uint32_t mode, HQELFILE& handle);

std::optional<bool> ExistsAtProvider(const char* name, int access);

}  // namespace qel::files
