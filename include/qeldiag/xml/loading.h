// XML files of the handle API (file_api.h). They are UTF-8, or UTF-16 of either byte order. A byte
// order mark tells which; without one, UTF-16 is known by a first character of '<' or white space.
// Any thread may call these functions.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>

#include <cstdint>

// Replaces `text` with the file as UTF-8, without a mark. A file is read up to the size that it
// tells at the start, so one that grows meanwhile, such as the log of this very process, ends
// there. One that tells 0, as a pipe or the kernel's own files do, is read to its end; a text holds
// at most 1 GiB, so a longer one, or a pipe whose writer never stops, gives MEM_NOTENOUGH_ERR. An
// odd last byte of UTF-16 is dropped. After the file API's error, FILE_TOOLARGE_ERR or
// MEM_NOTENOUGH_ERR, `text` holds what was loaded until then.
QEL_API QELERR XML_LoadFileAsUtf8(buff_of<char>& text, const char* file_name);

// The byte offset of the last tag outside comments, declarations and processing instructions: in a
// complete document, the root's end tag. Reads backwards from the end, and restores the position.
//
// An empty file gives 0 and is left at its start. A negative result is the file API's error, or
// IMF_FILEFORMAT_ERR for a file without a tag and for UTF-16 of an odd size.
extern "C" QEL_API int64_t FindXMLRoot_EndTag_FPos(HQELFILE file);
