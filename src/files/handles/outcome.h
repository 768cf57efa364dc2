// How an operation of the handle API ends. The operation decides what its caller's thread is told,
// and the exported function tells it afterwards: recording an error takes other locks, which must
// not happen under the handle table's.
#pragma once

#include <qeldiag/runtime/result_codes.h>

#include <new>
#include <string>
#include <utility>

#include "diagnostics/errors/api_log_scope.h"
#include "diagnostics/errors/record_error.h"
#include "runtime/log_line.h"

namespace qel::files {

class [[nodiscard]] Outcome {
 public:
  // The code is only returned.
  static Outcome Quiet(QELERR code = QEL_OK) { return {code, Telling::kNothing, {}}; }

  // It also goes into the call's return line.
  static Outcome Traced(QELERR code = QEL_OK, SourcePosition where = SourcePosition::Here()) {
    return {code, Telling::kReturnLine, where};
  }

  // It goes into a kernel return line and into the thread's error state.
  static Outcome Failed(QELERR code, std::string text = {}, int ext = 0,
                        SourcePosition where = SourcePosition::Here()) {
    Outcome outcome(code, Telling::kKernelLine, where);
    outcome.recorded_ = true;
    outcome.text_ = std::move(text);
    outcome.ext_ = ext;
    return outcome;
  }

  // A failure that shows in the ordinary return line.
  Outcome WithReturnLine() && {
    telling_ = Telling::kReturnLine;
    return std::move(*this);
  }

  bool ok() const { return code_ == QEL_OK; }
  QELERR code() const { return code_; }

  QELERR Tell(const CApiLogScope& trace) const {
    if (telling_ == Telling::kReturnLine) trace.Return(code_, where_);
    if (telling_ == Telling::kKernelLine) trace.ReturnKernel(code_, where_);
    return recorded_ ? RecordError(code_, text_.c_str(), ext_, where_) : code_;
  }

 private:
  enum class Telling { kNothing, kReturnLine, kKernelLine };

  Outcome(QELERR code, Telling telling, SourcePosition where)
      : code_(code), telling_(telling), where_(where) {}

  QELERR code_;
  Telling telling_;
  bool recorded_ = false;
  int ext_ = 0;
  std::string text_;
  SourcePosition where_;
};

// One call of an exported function of the file API.
class FileCall : public CApiLogScope {
 public:
  explicit FileCall(const char* function) : CApiLogScope(function, kFileManagerModule) {}

  // Runs an operation that gives an Outcome. No exception leaves it, not even a provider's.
  QELERR Run(auto operation) const {
    try {
      return operation().Tell(*this);
    } catch (const std::bad_alloc&) {
      return Outcome::Failed(FILE_MEM_ERR).Tell(*this);
    } catch (...) {
      return Outcome::Failed(API_GPFAULT_ERR).Tell(*this);
    }
  }
};

}  // namespace qel::files
