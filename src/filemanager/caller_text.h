// Names on their way from and to a caller.
#pragma once

#include <qeldiag/runtime/text_holders.h>

#include <string_view>

#include "filemanager/failure.h"

namespace qel::fm {

// The buffer, with its terminator, through which a UTF-8 form gets a name from its UTF-16 form.
inline constexpr int kNameBufferSize = 1024;

// The UTF-16 form of a UTF-8 argument. Throws the bare FILE_SYNTAX_ERR when there is none.
class Widened : public Utf8toUtf16 {
 public:
  explicit Widened(const char* utf8) : Utf8toUtf16(utf8) {
    if (str() == nullptr) throw _FM_ERROR{FILE_SYNTAX_ERR};
  }
};

// Gives a UTF-8 caller what fits. Throws the bare FILE_SYNTAX_ERR when memory runs out.
void CopyNarrowed(const char16_t* text, char* buffer, int size);

// The frame of UTF-8 forms that return a code, given by their UTF-16 form.
_FM_ERROR ViaUtf16(auto operation) {
  try {
    return operation();
  } catch (_FM_ERROR unconverted) {
    return unconverted;
  }
}

// The same for a form whose result `fill(buffer, size)` writes. A null buffer gets nothing.
_FM_ERROR ViaUtf16(char* buffer, int size, auto fill) {
  return ViaUtf16([&] {
    char16_t wide[kNameBufferSize];
    const _FM_ERROR result = fill(wide, kNameBufferSize);
    if (result == QEL_OK && buffer != nullptr) CopyNarrowed(wide, buffer, size);
    return result;
  });
}

// Raises FILE_SYNTAX_ERR for null.
std::u16string_view Given(const char16_t* text);

inline bool HasRoom(const void* buffer, int size) { return buffer != nullptr && size > 0; }

// Copies what fits and terminates it; a cut is logged with `complaint`, which takes a code. Without
// a size nothing happens, and a size without a buffer raises FILE_ERR.
void CopyIntoBuffer(std::u16string_view text, char16_t* buffer, int size,
                    LogFormat complaint = "CopyIntoBuffer");

}  // namespace qel::fm
