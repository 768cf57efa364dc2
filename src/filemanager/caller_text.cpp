/*
 * Checks and copies texts that pass between a caller and the library, raising for null input and
 * cutting what is too long for a buffer.
 */
#include "filemanager/caller_text.h"

#include <qeldiag/runtime/bounded_string.h>

namespace qel::fm {

void CopyNarrowed(const char16_t* text, char* buffer, int size) {
  const Utf8Str narrow(text);
  if (narrow.str() == nullptr) throw _FM_ERROR{FILE_SYNTAX_ERR};
  strcpy_r(buffer, size, narrow);
}

std::u16string_view Given(const char16_t* text) {
  Require(text != nullptr, FILE_SYNTAX_ERR);
  return text;
}

void CopyIntoBuffer(std::u16string_view text, char16_t* buffer, int size, LogFormat complaint) {
  if (size <= 0) return;
  const size_t room = size - 1;
  if (text.size() > room) LogError(kFileManagerModule, complaint, FILE_TOOLARGE_ERR);
  Require(buffer != nullptr, FILE_ERR);
  // copy returns the count it wrote, at most size - 1, so the terminator stays inside: size 4
  // leaves three characters and a 0.
  buffer[text.copy(buffer, room)] = 0;
}

}  // namespace qel::fm
