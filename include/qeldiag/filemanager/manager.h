// The file manager: storages and streams in folders, compound files and memory, under one path
// syntax (docs/file_manager.md). This header starts and stops it and has the flags of its calls.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

// Open modes.
inline constexpr uint32_t FM_CREATE = 0x1;  // Makes a stream anew; a folder must not exist yet.
inline constexpr uint32_t FM_READ = 0x2;
inline constexpr uint32_t FM_WRITE = 0x4;  // Allows reading too.
inline constexpr uint32_t FM_RDWR = 0x8;
inline constexpr uint32_t FM_APPEND = 0x10;  // Every write goes to the end.
// In place of FM_CREATE: also makes the missing folders, compound file and storages above.
inline constexpr uint32_t FM_CREATEPATH = 0x20;
inline constexpr uint32_t FM_DIRECT = 0x100;  // No effect: there are no transactions.
inline constexpr uint32_t FM_SHARE_DENY_NONE = 0x10000;
inline constexpr uint32_t FM_SHARE_DENY_READ = 0x20000;
inline constexpr uint32_t FM_SHARE_DENY_WRITE = 0x40000;
inline constexpr uint32_t FM_SHARE_EXCLUSIVE = 0x80000;
inline constexpr uint32_t FM_BUFFERED = 0x100000;  // A 4096-byte cache for a stream opened by path.

// Options. A checked object heeds the other checked objects of the process and its own open mode,
// and can lock its stream. Any word without FMO_CHECKED means unchecked.
inline constexpr uint32_t FMO_UNCHECKED = 0x01000000;
inline constexpr uint32_t FMO_CHECKED = 0x02000000;

// An element's type is one of the first three, for where it lives, with one of the last two.
inline constexpr uint32_t FM_TYPE_NORMAL = 0x1;
inline constexpr uint32_t FM_TYPE_COMPOUND = 0x2;
inline constexpr uint32_t FM_TYPE_MEMORY = 0x4;
inline constexpr uint32_t FM_TYPE_STREAM = 0x10;
inline constexpr uint32_t FM_TYPE_STORAGE = 0x20;

extern "C" {

// Before this, and after QuitFileManager, whatever opens, tests or removes an element fails with
// FILE_INIT_ERR. Calls are not counted, and the argument is not used.
QEL_API QELERR InitFileManager(bool unused);

// Frees the memory files and forgets which elements are open. Objects that are still open can be
// closed afterwards.
QEL_API void QuitFileManager();

}  // extern "C"
