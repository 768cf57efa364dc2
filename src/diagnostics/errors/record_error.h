// How the library itself records a result for the calling thread.
#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <string_view>

#include "runtime/log_line.h"

namespace qel {

// _kQelSetError at the caller's source position. Returns the code; QEL_OK records nothing.
QELERR RecordError(QELERR code, const char* text = nullptr, int ext = 0,
                   SourcePosition where = SourcePosition::Here());

// Appends an error's line to the error record file, if the settings ask for one. Start-up hands it
// in: the settings and the folders stand above the error state.
using ErrorFileWriter = void (*)(std::string_view line);
void SetErrorFileWriter(ErrorFileWriter writer);

}  // namespace qel
