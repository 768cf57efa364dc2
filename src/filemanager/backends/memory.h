// Memory files: streams that any open creates, and that last until they are removed.
#pragma once

#include "filemanager/backends/element.h"

namespace qel::fm {

const Backend& MemoryBackend();

// Under the open/close lock. One that is still open goes when it is closed.
void DiscardMemoryFiles();

}  // namespace qel::fm
