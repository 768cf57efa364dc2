#include <qeldiag/diagnostics/exception.h>

#include <atomic>

namespace {

constinit std::atomic<int32_t> g_last_exception_id = 0;

}  // namespace

CQelException::CQelException() : id_(++g_last_exception_id) {}
CQelException::CQelException(const CQelException&) = default;
CQelException& CQelException::operator=(const CQelException&) = default;
CQelException::~CQelException() = default;

const char* CQelException::GetErrDescription() const { return "Unspecified error."; }

int CQelException::GetErrCode() const { return code_; }
void CQelException::SetErrCode(int code) { code_ = code; }

const char* CQelException::GetSourceFile() const { return file_; }
int CQelException::GetSourceLine() const { return line_; }
tagQELMODULES CQelException::GetQelModID() const { return module_; }

void CQelException::SetModulInfo(const char* file, int line, tagQELMODULES module) {
  file_ = file;
  line_ = line;
  module_ = module;
}

int32_t CQelException::GetID() const { return id_; }
