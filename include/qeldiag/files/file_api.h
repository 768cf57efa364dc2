// The handle API: one kind of handle for every kind of file. A name's form tells what it opens.
//
//   *<address>,<length>        a block of the caller's memory, for reading (memory_files.h)
//   *<anything else>           a named buffer that grows as it is written (memory_files.h)
//   zip::<archive>/:/<member>  a member of an archive, loaded into memory, for reading
//   gzip::<path>               a gzip or zlib file, likewise
//   any other name             a provider's stream if one takes it (stream_callbacks.h), else a
//   path
//
// A name of the first form reads whatever lies at that address, and it works as an archive's name
// too. It must never come from outside the program: test foreign names with isQelSpecialPath.
//
// Names are UTF-8, except in the W (UTF-16) and A (ANSI) forms. At most 511 files are open at once.
// Any thread may use any handle, but only one at a time; transfers on disk files and provider
// streams run side by side. A handle that is not open gives API_PARAMETER_ERR.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

template <class T>
class buff_of;

// 0 is no handle.
using HQELFILE = uint64_t;

// Open modes. A disk file takes READ; WRITE, with or without READ, for changing an existing file;
// either of those with CREATE; or APPEND alone. Anything else is FILE_SYNTAX_ERR.
inline constexpr uint32_t QELF_CREATE = 1;  // Creates the file or empties it.
inline constexpr uint32_t QELF_READ = 2;
inline constexpr uint32_t QELF_WRITE = 4;
inline constexpr uint32_t QELF_APPEND =
    8;  // Creates a missing file; reads anywhere, writes at the end.
inline constexpr uint32_t QELF_TEMPORARY = 128;  // Without CREATE: closing frees the memory file.

// Origins of kQelSeek.
inline constexpr uint32_t QEL_SEEK_SET = 0;
inline constexpr uint32_t QEL_SEEK_CUR = 1;
inline constexpr uint32_t QEL_SEEK_END = 2;

// Whether the name begins with "*", "zip:" or "gzip:".
QEL_API bool isQelSpecialPath(const char* name);
QEL_API bool isQelSpecialPath(const char16_t* name);

extern "C" {

// `*phLog` is 0 after a failure. `pWd` is the password of an encrypted member, or null.
QEL_API QELERR kQelOpenU8(const char* szFilename, uint32_t dwMode, HQELFILE* phLog,
                          const char* pWd = nullptr);
QEL_API QELERR kQelOpenW(const char16_t* name, uint32_t dwMode, HQELFILE* phLog);
QEL_API QELERR kQelOpenA(const char* name, uint32_t dwMode, HQELFILE* phLog);

// A second handle on the same file, whose position 0 is where `hLog` stands now. A memory file must
// be open for reading only, and so is the new handle. QELF_CREATE empties the whole file.
QEL_API QELERR kQelOpenAtOffset(HQELFILE hLog, uint32_t dwMode, HQELFILE* phLogNew);

// Reading less than `size` at the end of the file is success. The count, which may be null, tells
// how far a failed transfer came.
QEL_API QELERR kQelRead(HQELFILE hLog, void* buffer, uint32_t size, uint32_t* read);
QEL_API QELERR kQelWrite(HQELFILE hLog, const void* data, uint32_t size, uint32_t* written);
// The same; `control` is not used.
QEL_API QELERR kQelReadControlled(HQELFILE hLog, void* buffer, uint32_t size, uint64_t control,
                                  uint32_t* read);
QEL_API QELERR kQelWriteControlled(HQELFILE hLog, const void* data, uint32_t size, uint64_t control,
                                   uint32_t* written);
// Without the terminator.
QEL_API QELERR kQelWriteString(HQELFILE hLog, const char* text);

// A memory file stays within its data; a disk file may be positioned beyond its end.
QEL_API QELERR kQelSeek(HQELFILE hLog, int64_t position, uint32_t origin);
QEL_API QELERR kQelTell(HQELFILE hLog, uint64_t* position);
// True when the position equals the size or cannot be had.
QEL_API bool QelEOF(HQELFILE hLog);

QEL_API QELERR kQelGetFileSize(HQELFILE hLog, uint64_t* size);
// Cuts the file or extends it with zeros; -1 cuts it at the position.
QEL_API QELERR kQelSetFileSize(HQELFILE hLog, int64_t size);

// Small writes to a disk file are buffered, so a full disk may show only in these two, as
// FILE_DISKFULL_ERR or FILE_WRITE_ERR. Closing releases the handle even then; only a provider can
// refuse it (FILE_ACCESS_ERR). Closing handle 0 succeeds.
QEL_API QELERR kQelCommit(HQELFILE hLog);
QEL_API QELERR kQelClose(HQELFILE hLog);

// Always API_NOT_AVAILABLE_ERR.
QEL_API QELERR kQelSetPagesToSaveArray(int* pSavePages);

}  // extern "C"

// The next line with its "\n" and without the "\r"s before that; FILE_NOMORE_WARN when none is
// left. A read error before the line's first byte looks the same, and shows in the thread's error
// state.
//
// It reads 256 bytes at a time and keeps the rest: kQelRead, kQelTell and QelEOF see the position
// behind that, and kQelSeek drops it. A zero byte hides what was read with it and follows it.
// FILE_MEM_ERR for a line that cannot be held, and once 1 GiB has been read for one line, hidden
// or not, so that a source that never ends a line does not keep the reader for ever.
QEL_API QELERR kQelReadLine(HQELFILE hLog, buff_of<char>& line);
