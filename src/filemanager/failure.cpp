/*
 * Throws a code as a CFMError and, in a handler, turns the current exception back into a code.
 */
#include "filemanager/failure.h"

#include "filemanager/trace.h"

namespace qel::fm {

void Raise(_FM_ERROR code, SourcePosition where) {
  CFMError error;
  error.SetErrCode(code);
  // The position and the trace need the log module; the error is thrown with or without it.
  if (FindLogModule(kFileManagerModule) != nullptr) {
    error.SetModulInfo(where.file, where.line, kFileManagerModule);
    TraceAt(where, LC_FATAL, "Err code: ", code, " Description: ", error.GetErrDescription());
  }
  error.ThrowError();
}

// Without memory for the text, the code alone is kept.
_FM_ERROR KeepCurrentFailure(CFMError& kept, const Fallback& fallback) noexcept {
  try {
    // Rethrows to sort the exception by type. Outside a handler this would end the program.
    throw;
  } catch (const CFMError& error) {
    if (fallback.keeps_raised) Attempt([&] { kept.SetError(error); });
    return error.get_m_Id();
  } catch (...) {
    Attempt([&] { kept.SetError(fallback.method, fallback.code); });
    return fallback.code;
  }
}

}  // namespace qel::fm
