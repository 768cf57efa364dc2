#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/log_module.h>

#include <cstdint>

// The base of the exceptions that the toolkit throws: a result code and where it arose.
class QEL_API CQelException {
 public:
  CQelException();
  CQelException(const CQelException& other);
  CQelException& operator=(const CQelException& other);
  virtual ~CQelException();

  // "Unspecified error.", unless a derived class knows better.
  virtual const char* GetErrDescription() const;

  // A QELERR; 0 until it is set.
  int GetErrCode() const;
  void SetErrCode(int code);

  // "Unknown", -1 and module 0 until they are set. The file's name is not copied.
  const char* GetSourceFile() const;
  int GetSourceLine() const;
  tagQELMODULES GetQelModID() const;
  void SetModulInfo(const char* file, int line, tagQELMODULES module);

  // The exceptions of a process are numbered from 1. A copy keeps the number of its source.
  int32_t GetID() const;

 private:
  int code_ = 0;
  const char* file_ = "Unknown";
  int line_ = -1;
  tagQELMODULES module_ = kDefaultModule;
  int32_t id_;
};
