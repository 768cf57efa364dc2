#pragma once

#include <qeldiag/files/file_api.h>

#include <cstdint>

#include "files/handles/outcome.h"

namespace qel::files {

Outcome OpenDiskFile(const char* name, uint32_t mode, HQELFILE& handle);

}  // namespace qel::files
