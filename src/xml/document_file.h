// How a reader loads its document from a file.
#pragma once

#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/string_buffer.h>

namespace qel::xml {

// As XML_LoadFileAsUtf8, but the text ends before its first zero byte, which ends a document.
QELERR LoadDocument(buff_of<char>& text, const char* file_name);

}  // namespace qel::xml
