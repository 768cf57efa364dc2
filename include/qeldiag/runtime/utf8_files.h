// The C library's file functions for UTF-8 names in the library's path syntax. They know disk files
// only, respect share modes and read-only files, and set errno when they fail. Any thread may call
// them.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>
#include <cstdio>

// Permission bits of a new file.
inline constexpr int QEL_S_IREAD = 0x100;
inline constexpr int QEL_S_IWRITE = 0x80;

// What is_file_or_dirU8 and kQelIsFileOrDirU8 answer.
inline constexpr int QEL_NO_ENTRY = 0;
inline constexpr int QEL_FILE_ENTRY = 1;
inline constexpr int QEL_FOLDER_ENTRY = 2;

struct StatU8Info {
  int64_t size;
  // Seconds since 1970.
  int64_t access_time;
  int64_t modification_time;
  int64_t change_time;
  uint16_t mode;  // As st_mode.
};

extern "C" {

// A descriptor of the C library, closed on exec, or -1. `flags` are those of <fcntl.h>: the access
// mode, O_CREAT, O_EXCL, O_TRUNC and O_APPEND. Permission 0 makes a new file read-only.
QEL_API int _openU8(const char* name, int flags, int permission = 0);

// A stream for fclose, or null. Text mode translates nothing.
QEL_API std::FILE* fopenU8(const char* name, const char* mode);

// 0, or -1 with `info` unchanged.
QEL_API int statU8(const char* name, StatU8Info* info);

QEL_API int is_file_or_dirU8(const char* name);

}  // extern "C"
