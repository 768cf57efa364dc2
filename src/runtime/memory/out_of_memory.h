#pragma once

#include <qeldiag/runtime/memory_layout.h>

namespace qel {

// Tells the memory-layout log that an allocation has failed.
inline void NoteOutOfMemory() { RmLogMemoryLayout("MEM!", nullptr); }

}  // namespace qel
