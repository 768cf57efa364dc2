// Files of the handle API that lie in memory: a caller's block, a named buffer, a loaded member.
//
// A named buffer ("*name", case-sensitive) is made by an open with QELF_CREATE and lives, across
// closes, until kQelRemoveU8. It holds less than 4 GiB, and occupies one of the handles even while
// it is closed. While it is open, further opens may only read: they keep the size that it had when
// they joined, see what the writer changes within that, and stay valid however it grows or shrinks.
// Any thread may call these.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>

// The name under which a block can be opened with QELF_READ. The block is neither copied nor freed,
// and must outlive the handle. Such a name must never come from outside the program.
QEL_API buff_of<char> MemFileName(const void* block, uint32_t length);

// The whole buffer, also for a handle opened at an offset; FILE_ACCESS_ERR when the file is not in
// memory. The pointer holds until the file grows or is freed. One that a reader gets by
// its handle also survives growth, until that handle asks again or is closed.
QEL_API QELERR kQelGetMemFilePtr(const char* szFilename, unsigned char** ptMem,
                                 uint64_t* pdwLength);
QEL_API QELERR kQelGetMemFilePtr(HQELFILE hLog, unsigned char** ptMem, uint64_t* pdwLength);

extern "C" {

// Whether the name is that of a caller's block, and if so, which.
QEL_API bool is_mem_file_name_for_read(uint64_t* address, uint32_t* length, const char* name);

// Both give FILE_ERR for a handle that is not a memory file's.
QEL_API QELERR kQelIsMemFile(HQELFILE hLog);
// A permanent file outlives its handle, so that opening a member's name again need not load it.
QEL_API QELERR kQelMakePermanent(HQELFILE hLog, int permanent);

}  // extern "C"
