// The symbol, texts and category of every result code. Any thread may look a code up.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

// A row of the error table. Everything in it stays the library's.
struct errsym {
  QELERR code;
  const char* symbol;   // "FILE_OPEN_ERR"
  const char* english;  // "File open error."
  char* localised;      // Null unless load_UIlang_strings found a text; valid until the next load.
};

enum RETCODEINFO : int32_t {
  RET_UNKNOWN = -1,  // The code is not in the table.
  RET_OK,
  RET_WARNING,
  RET_MEMORY_ERROR,
  RET_FILE_ERROR,
  RET_SCANNER_ERROR,
  RET_IMAGE_ERROR,
  RET_RECOGNITION_ERROR,
  RET_LAYOUT_ERROR,
  RET_OTHER_ERROR,
};

extern "C" {

// The table, ended by a row whose symbol is null.
extern QEL_API errsym g_ErrSyms[];

// The code's row, or null.
QEL_API errsym* FindErrSym(QELERR code);

// The code's category. `symbol`, unless null, receives the code's symbol or null.
QEL_API RETCODEINFO RmGetErrorInfo(QELERR code, const char** symbol);

}  // extern "C"
