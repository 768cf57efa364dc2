// The storages and streams of compound files, and callers' streams, which have the same interface.
#pragma once

#include <qeldiag/platform/stream.h>

#include <string_view>

#include "filemanager/backends/element.h"

namespace qel::fm {

const Backend& CompoundBackend();

// Closing the element releases the caller's reference; destroying it unclosed does not.
ElementPtr BorrowStream(IStream& stream);

bool IsCompoundFile(std::u16string_view file);

}  // namespace qel::fm
