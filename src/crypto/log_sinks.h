// The two sinks through which the crypto services report, and the debug marker file.
#pragma once

#include "runtime/log_line.h"

namespace qel::crypto {

// A trace or a progress note, to the log sink.
void Note(const char* text, SourcePosition where = SourcePosition::Here()) noexcept;
// The description of a failure, to the error sink.
void ReportError(const char* text, SourcePosition where = SourcePosition::Here()) noexcept;

// Whoever creates this file before the library loads gets both sinks' lines appended to it.
inline constexpr char kMarkerFile[] = "c:\\!tolv.log";

// Start-up calls these two at load and at exit. Neither starts OpenSSL or needs any other
// subsystem. The file's name is not copied.
void StartMarkerLog(const char* marker_file = kMarkerFile) noexcept;
void StopMarkerLog() noexcept;

}  // namespace qel::crypto
