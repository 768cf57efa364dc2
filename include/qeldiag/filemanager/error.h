// How the file manager fails.
#pragma once

#include <qeldiag/diagnostics/exception.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <memory>

// 0, or one of the codes from FILE_ERR to FILE_INVALIDFUNCTION_ERR.
using _FM_ERROR = QELERR;

// What the throwing classes throw, and where their error-code twins keep their first failure. For
// one thread at a time. Whatever copies a text may throw std::bad_alloc.
class QEL_API CFMError : public CQelException {
 public:
  CFMError();
  CFMError(const CFMError& other);
  CFMError& operator=(const CFMError& other);
  ~CFMError() override;

  _FM_ERROR get_m_Id() const;
  void set_m_Id(_FM_ERROR id);

  // Null when there is no text.
  const char* get_m_Str() const;
  const char* GetLastErrorStr() const;
  void set_m_Str(const char* text);
  // The text, or "".
  const char* GetErrDescription() const override;

  // Both do nothing while the code is not 0.
  void SetError(const CFMError& error);
  void SetError(const char* text, _FM_ERROR id);
  // Returns the code, and clears it and the text.
  _FM_ERROR GetLastErrorId();

  // Compare codes and texts.
  int operator==(const CFMError& other) const;
  int operator!=(const CFMError& other) const;

  [[noreturn]] void ThrowError() const;

 private:
  std::unique_ptr<char[]> m_Str;
};
