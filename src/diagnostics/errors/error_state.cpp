// Copying, saving and resetting a thread's error state.
#include <qeldiag/diagnostics/error_state.h>

#include <atomic>
#include <new>
#include <utility>

#include "diagnostics/errors/error_sections.h"
#include "diagnostics/errors/thread_record.h"

namespace {

constinit std::atomic<QELERR> g_io_error = QEL_OK;

}  // namespace

APIERROR::APIERROR(const APIERROR& other) { *this = other; }

APIERROR& APIERROR::operator=(const APIERROR& other) {
  if (this == &other) return *this;
  first = other.first;
  last = other.last;
  first_ext = other.first_ext;
  fresh = other.fresh;
  messages = other.messages;
  report = other.report;
  qel::DropSections(section);
  qel::CopySections(section, other.section);
  return *this;
}

APIERROR::~APIERROR() { qel::DropSections(section); }

void FirstErrorInheritsFromSecond(APIERROR& target, const APIERROR& source) { target = source; }

void kQelResetErrors() {
  RMTLSDATA& record = qel::ThreadRecord();
  APIERROR& error = record.error;
  record.word1 = record.word2 = 0;
  error.first = error.last = QEL_OK;
  error.first_ext = 0;
  error.messages.reset();
  error.report.reset();
  // Their start tags went with the report.
  for (auto* section = &error.section; section != nullptr; section = section->enclosing) {
    section->opened = false;
  }
}

void kQelResetErrorsAndLevels() {
  kQelResetErrors();
  APIERROR& error = qel::ThreadRecord().error;
  qel::DropSections(error.section);
  error.fresh = true;
}

void* kQelSaveError() {
  APIERROR& error = qel::ThreadRecord().error;
  auto* saved = new (std::nothrow) APIERROR(error);
  if (saved != nullptr) error.last = QEL_OK;
  return saved;
}

void kQelRestoreError(void*& handle) {
  if (handle != nullptr) qel::ThreadRecord().error = *static_cast<APIERROR*>(handle);
  kQelForgetError(handle);
}

void kQelForgetError(void*& handle) {
  delete static_cast<APIERROR*>(std::exchange(handle, nullptr));
}

QELERR kQelSetGlobalIOError(QELERR code) {
  return g_io_error.exchange(code, std::memory_order_relaxed);
}

QELERR kQelGetGlobalIOError() { return g_io_error.load(std::memory_order_relaxed); }

QELERR kQelResetGlobalIOError() { return kQelSetGlobalIOError(QEL_OK); }
