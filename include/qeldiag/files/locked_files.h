// A disk file that is held against every other open by this library, in any process, and is read or
// written as a whole. The hold ends with its process at the latest. A handle is for one thread at a
// time; failures are logged.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>

#include <cstdint>

// Flags beside the access. Without either of the first two an open tries for 30 seconds.
inline constexpr uint32_t QELF_LOCK_NO_WAIT = 0x100;
inline constexpr uint32_t QELF_LOCK_SHORT_WAIT = 0x200;  // 2 seconds.
inline constexpr uint32_t QELF_LOCK_MAY_BE_MISSING = 0x400;

// The value, as an integer, of the handle that stands for a missing file.
inline constexpr intptr_t QEL_INVALID_HANDLE = -1;

extern "C" {

// QELF_READ keeps writers out. QELF_READ | QELF_WRITE keeps everybody out and creates a missing
// file. Null for any other access and when the time is up; with QELF_LOCK_MAY_BE_MISSING a missing
// file gives QEL_INVALID_HANDLE at once.
QEL_API void* RmOpenLockedFile(const char* name, uint32_t flags);
QEL_API bool RmCloseLockedFile(void* handle);

}  // extern "C"

// Appends the file to `data`.
QEL_API bool RmReadFullLockedFile(void* handle, buff_of<char>& data);

// Both return when the data is on the medium. A full disk leaves the file as it was.
QEL_API bool RmWriteFullLockedFile(void* handle, const buff_of<char>& data);
QEL_API bool RmAppendLockedFile(void* handle, const buff_of<char>& data);
