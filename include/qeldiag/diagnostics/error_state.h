// What went wrong on the calling thread. Every thread has a record of its own, and the functions
// here work on the caller's unless they are handed another.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>

// A named part of the error report. The APIERROR that holds it owns its texts and its chain.
struct APIERRORSECTION {
  int32_t level = 0;    // 0 outside every section.
  bool opened = false;  // Its start tag stands in the report.
  APIERRORSECTION* enclosing = nullptr;
  char* name = nullptr;
  char* attributes = nullptr;
};

// The errors and warnings recorded since the last reset. Copies are deep.
struct QEL_API APIERROR {
  APIERROR() = default;
  APIERROR(const APIERROR& other);
  APIERROR& operator=(const APIERROR& other);
  ~APIERROR();

  QELERR first = QEL_OK;  // The first error; while there is none, the first warning.
  QELERR last = QEL_OK;
  int32_t first_ext = 0;   // The extra value that came with `first`.
  bool fresh = true;       // Nothing has been recorded since the section or the API call began.
  buff_of<char> messages;  // The recorded texts, joined by "; ".
  buff_of<char> report;    // An <error/> or <warning/> line for each code, inside its sections.
  APIERRORSECTION section;
};

// A thread's record. It lives until the thread ends.
struct RMTLSDATA {
  uint32_t sid = 0;    // The thread's settings collection.
  uint32_t word1 = 0;  // This and word2 are the toolkit's; resetting the errors clears them.
  APIERROR error;
  int32_t api_level = 0;  // How many traced API calls are open.
  uint32_t word2 = 0;
};

// Added to a code for _kQelSetError: `ext` is the length of the text, which need not be terminated.
inline constexpr QELERR QEL_EXT_IS_LENGTH = 0x10000000;

// Values of _kQelSetError's `level`; any other is the ordinary case.
inline constexpr int QEL_RECORD_SILENTLY = -1;  // No log line and no line in the error file.
inline constexpr int QEL_RECORD_MARKUP = 1;     // The text goes into the report as attributes.

extern "C" {

// Never null.
QEL_API RMTLSDATA* GetRmTLSData();

// Records an error or a warning with an extra value, a text (or null) and the caller's source
// position, and returns the code; QEL_OK records nothing. An error is also logged on the kernel API
// module, and with the setting "Kernel.DumpError" on, both go to the file "Kernel.DumpErrorFile".
QEL_API QELERR _kQelSetError(QELERR code, int ext, const char* text, int level, const char* file,
                             int line);

// Both forget everything recorded; the second also ends all sections.
QEL_API void kQelResetErrors();
QEL_API void kQelResetErrorsAndLevels();

// What is recorded between these two stands in the report inside <name attributes> and </name>.
// Stop takes the level that Start returned, and also ends the sections left open inside that one. A
// section without entries appears only with `keep_empty`.
QEL_API int kQelStartErrorSection(const char* name, const char* attributes);
QEL_API void kQelStopErrorSection(int level, bool keep_empty);

// Copies the error state and clears its last code, so that an attempt can be taken back. The handle
// (null without memory) goes to kQelRestoreError or kQelForgetError, which free it and set it null.
QEL_API void* kQelSaveError();

// One word for the whole process: the last failure of a write. Set and Reset return the old value.
QEL_API QELERR kQelSetGlobalIOError(QELERR code);
QEL_API QELERR kQelGetGlobalIOError();
QEL_API QELERR kQelResetGlobalIOError();

}  // extern "C"

QEL_API void kQelRestoreError(void*& handle);
QEL_API void kQelForgetError(void*& handle);

// Deep copies, with which a thread takes over another's state. That thread must not be recording.
QEL_API void FirstErrorInheritsFromSecond(APIERROR& target, const APIERROR& source);
QEL_API void FirstDataInheritsFromSecond(RMTLSDATA& target, const RMTLSDATA& source);
