// Opens files by the rules of File::Open for callers who go on with the C library.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/result.h"

namespace qel::platform {

// The arguments are those of open and of fopen.
Result<int> OpenDescriptor(std::string_view path, int flags, unsigned permissions);
Result<std::FILE*> OpenStream(std::string_view path, std::string_view mode);

}  // namespace qel::platform
