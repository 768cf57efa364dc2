// How a failure travels: raised as a CFMError, logged once, and turned into a code for callers that
// take no exceptions.
#pragma once

#include <qeldiag/filemanager/error.h>

#include "runtime/log_line.h"

namespace qel::fm {

// Logs and throws.
[[noreturn, gnu::cold]] void Raise(_FM_ERROR code, SourcePosition where = SourcePosition::Here());

inline void Require(bool condition, _FM_ERROR code, SourcePosition where = SourcePosition::Here()) {
  if (!condition) Raise(code, where);
}

// The frame of the throwing classes' operations: nothing but a CFMError leaves it.
auto Guarded(auto operation, SourcePosition where = SourcePosition::Here()) {
  try {
    return operation();
  } catch (const CFMError&) {
    throw;
  } catch (...) {
    Raise(FILE_IO_ERR, where);
  }
}

// How an error-code method reports an exception that is no CFMError.
struct Fallback {
  const char* method;
  _FM_ERROR code;
  bool keeps_raised = true;  // Whether the object also keeps a CFMError.
};

// For a handler: the code of the exception at hand, which `kept` takes unless it holds an earlier.
_FM_ERROR KeepCurrentFailure(CFMError& kept, const Fallback& fallback) noexcept;

// The frame of the error-code twins' operations.
_FM_ERROR Twin(CFMError& kept, const Fallback& fallback, auto operation) {
  try {
    operation();
    return QEL_OK;
  } catch (...) {
    return KeepCurrentFailure(kept, fallback);
  }
}

// The frame of operations that return a code and keep nothing.
_FM_ERROR Attempt(auto operation) {
  try {
    operation();
    return QEL_OK;
  } catch (const CFMError& error) {
    return error.get_m_Id();
  } catch (...) {
    return FILE_IO_ERR;
  }
}

// Runs `last` whether or not `first` fails; then the earlier failure passes on.
void RunBoth(auto first, auto last) {
  try {
    first();
  } catch (...) {
    Attempt(last);
    throw;
  }
  last();
}

}  // namespace qel::fm
