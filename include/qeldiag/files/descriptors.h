// The handle API in the manner of the C library's low-level file functions. The descriptors are the
// library's own, and names are those of file_api.h. Any thread may use any descriptor, but only one
// at a time.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/utf8_files.h>

#include <cstdint>

// Flags of _open_r; it ignores all others. QEL_O_CREAT, which also empties an existing file, is not
// the O_CREAT of <fcntl.h>.
inline constexpr int QEL_O_RDONLY = 0;
inline constexpr int QEL_O_WRONLY = 1;
inline constexpr int QEL_O_RDWR = 2;
inline constexpr int QEL_O_CREAT = 0x100;

// How _open_r fails. No descriptor has either value.
inline constexpr int QEL_OPEN_FAILED = 2;
inline constexpr int QEL_OPEN_INVALID = 22;  // A bad name, mode or permission.

extern "C" {

// The lowest free descriptor, from 0 on. `permission` may hold QEL_S_IREAD and QEL_S_IWRITE, which
// have no effect.
QEL_API int _open_r(const char* name, int flags, int permission = 0);
// A failed flush shows only in the thread's error state.
QEL_API void _close_r(int fd);

// These give -1 for every failure.
QEL_API int _read_r(int fd, void* buffer, uint32_t size);
QEL_API int _write_r(int fd, const void* data, uint32_t size);
QEL_API int64_t _lseek_r(int fd, int64_t offset, int origin);
QEL_API int64_t _tell_r(int fd);
QEL_API int64_t _filelength_r(int fd);

}  // extern "C"
