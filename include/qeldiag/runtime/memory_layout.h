// An aid for hunting memory exhaustion. While it is switched on, every failed allocation and every
// page that a module reports writes a line about the address space to the standard output. Any
// thread may call any of these.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstddef>

// A module's large object. The library only keeps its address.
struct QELPAGESTRUCT;

// What a page adds to the sum that starts each line. It gets null for an empty slot, runs under the
// log's lock and must not call the log.
using RmPageMeasure = int (*)(QELPAGESTRUCT* page);

extern "C" {

// `measure` may be null. Returns `enable`.
QEL_API int RmLogMemoryLayoutEnable(int enable, RmPageMeasure measure);

// Writes the sum, the page's slot, the tag and the statistics. An unknown page gets a new slot, the
// page address 1 reserves one, and a null tag says that the page is gone.
QEL_API void RmLogMemoryLayout(const char* tag, QELPAGESTRUCT* page);

// Puts the page into the first reserved slot, or a new one, without a line.
QEL_API void RmLogMemoryLayoutHPAGE(QELPAGESTRUCT* page);

// The process's resident bytes now, or at their highest; 0 when they cannot be read.
QEL_API size_t GetWorkingSetSize(bool peak);

// Rounds half up.
QEL_API size_t BytesToMiB(size_t bytes);

}  // extern "C"

// Appends the statistics of the address space: its private memory, its largest free ranges, what is
// reserved and committed, and the number of stacks.
QEL_API void MemStatLine(buff_of<char>& text);
