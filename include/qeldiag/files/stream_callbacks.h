// Lets another module serve names of the handle API. Every name that does not begin with '*' is
// offered to the provider first.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

// They run on the caller's thread and return 0 for success, unless said otherwise. Any may be null;
// an operation whose callback is missing gives API_PARAMETER_ERR.
struct QelStreamCallbacks {
  // Declines the name by leaving `*handle` as it is, or by throwing. A failure is an errno value.
  // A URL arrives with forward slashes only.
  int (*ropen_stream)(const char* name, uint32_t mode, uint64_t* handle);
  int (*rread_file)(uint64_t handle, void* buffer, uint64_t size, uint64_t* count);
  int (*rwrite_stream)(uint64_t handle, const void* data, uint64_t size, uint64_t* count);
  int (*rtell_stream)(uint64_t handle, uint64_t* position);
  int (*rseek_stream)(uint64_t handle, int64_t position, uint32_t origin, uint64_t* new_position);
  // After a failure the handle stays valid. It runs under the process-wide lock 10, so it must not
  // wait for another thread that uses the handle API.
  int (*rclose_stream)(uint64_t handle);
  // 1 when the name exists, below 0 when it does not, anything else to decline it.
  int (*raccess_stream)(const char* name, int access);
  int (*rcommit_stream)(uint64_t handle);
  int (*rsetsize_stream)(uint64_t handle, uint64_t size);
  // Not 0 for a name of the provider's.
  int (*ris_stream_file)(const char* name);
};

extern "C" {

// Copies the table; null removes the provider, whose streams must be closed by then. No other
// thread may be using the handle API meanwhile. Always succeeds.
QEL_API QELERR RmSetStreamCB(const QelStreamCallbacks* table);

// FILE_ACCESS_ERR unless the provider calls the name its own.
QEL_API QELERR kQelIsStreamFile(const char16_t* name);

}  // extern "C"
