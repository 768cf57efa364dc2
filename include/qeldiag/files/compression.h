// Compresses and decompresses blocks of memory as zlib or gzip streams.
//
// Both functions append to `output`, in which the input must not lie, and give MEM_NOTENOUGH_ERR
// when it cannot grow. What they appended before a failure stays. Any thread may call them.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

template <class T>
class buff_of;

// A gzip stream if `gzip` is not 0. `level` is zlib's, -1 to 9; others give API_PARAMETER_ERR.
QEL_API QELERR kQelStreamZip(const void* input, uint32_t length, buff_of<char>& output, int gzip,
                             int level);

// Takes either kind, and ignores what follows the first stream. IMF_COMP_ERR for one that is
// damaged, cut short or in need of a dictionary.
QEL_API QELERR kQelStreamUnZip(const void* input, uint32_t length, buff_of<char>& output);
