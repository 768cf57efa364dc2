// Translations of the error texts, which FindErrSym then delivers.
//
// A language's texts are in "ErrMsg_<language>.txt", in the data folder or else in the zip archive
// "ErrMsg.txz" there:
//
//   [one optional section header; a second one ends the file]
//   # Comments also begin with ; or //.
//   FILE_ERR = "Quoted, where "" or \" is a quote, \\ a back slash and \n a line feed"
//   FILE_OPEN_ERR Unquoted, which takes the rest of the line with its line feed
//
// No other thread may read translated texts or call these functions while one of them runs.
#pragma once

#include <qeldiag/platform/export.h>

extern "C" {

// Replaces the loaded texts by those of `language`, or of `fallback` (may be null) if it has no
// file; does nothing if they are loaded already. A missing file leaves no texts and is no error.
// Each bad line is recorded for the thread as API_FILEFORMAT_ERR, and the reading goes on.
QEL_API void load_UIlang_strings(const char* language, const char* fallback);

QEL_API void free_UIlang_strings();
}
