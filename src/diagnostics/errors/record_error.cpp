#include "diagnostics/errors/record_error.h"

#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/diagnostics/error_table.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "diagnostics/errors/error_sections.h"
#include "diagnostics/errors/thread_record.h"

namespace qel {
namespace {

constinit std::atomic<ErrorFileWriter> g_error_file_writer = nullptr;

struct Entry {
  QELERR code;
  int ext;
  std::string_view text;
  bool text_is_markup;
  const char* symbol = nullptr;
  RETCODEINFO category = RET_UNKNOWN;
};

// These only say that a list has ended, which is no news for the report.
bool IsQuiet(QELERR code) {
  return code == FILE_NOMORE_WARN || code == CHR_NOMORE_WARN || code == IMG_NOMORE_WARN ||
         code == SPL_NOMORE_WARN || code == APIM_NOMORE_WARN;
}

void Announce(const Entry& entry, int api_level, SourcePosition where) {
  const bool logged = entry.code < 0 && FindLogModule(kKernelApiModule) != nullptr;
  const ErrorFileWriter writer = g_error_file_writer.load(std::memory_order_acquire);
  if (!logged && writer == nullptr) return;

  const buff_of_f<char> line("%s(%d):error code = %#X (%s) \"%.*s\"\n",
                             where.file != nullptr ? where.file : "", where.line, entry.code,
                             entry.symbol, static_cast<int>(entry.text.size()), entry.text.data());
  if (logged) {
    const uint32_t level =
        api_level == 1 ? uint32_t{LL_ERROR} : LevelWord(LL_ERROR, kDefaultModule);
    Log(kKernelApiModule, level, "%s", line.str());
  }
  if (writer != nullptr) writer({line.str(), line.size()});
}

// Only the first and the last message are looked at: those are the ones that a failure repeats on
// its way up through the callers.
bool Repeats(std::string_view messages, std::string_view text) {
  if (messages.size() <= text.size() + 2) return messages == text;
  return (messages.starts_with(text) && messages[text.size()] == ';') ||
         (messages.ends_with(text) && messages[messages.size() - text.size() - 2] == ';');
}

void AddMessage(buff_of<char>& messages, const Entry& entry) {
  if (entry.text.empty()) return;
  if (!entry.text_is_markup && Repeats({messages.str(), messages.size()}, entry.text)) return;
  if (messages.size() != 0) messages.add("; ");
  messages.add(entry.text.data(), entry.text.size());
}

void AddText(buff_of<char>& report, const Entry& entry) {
  if (entry.text_is_markup) {
    if (entry.text.front() != ' ') report.add(" ");
    report.add(entry.text.data(), entry.text.size());
  } else {
    report.add_attribute("str", entry.text.data(), static_cast<int>(entry.text.size()));
  }
}

void AddToReport(APIERROR& error, const Entry& entry) {
  BeginReportLine(error);
  buff_of<char>& report = error.report;
  report.add(entry.category == RET_WARNING ? "<warning" : "<error");
  report.add_attribute("code", entry.code);
  if (entry.symbol != nullptr) report.add_attribute("sym", entry.symbol, -1);
  if (entry.ext != 0) report.add_attribute("ext", entry.ext);
  if (!entry.text.empty()) AddText(report, entry);
  report.add("/>");
}

void UpdateCodes(RMTLSDATA& record, const Entry& entry) {
  APIERROR& error = record.error;
  const bool quiet = IsQuiet(entry.code);
  const bool becomes_first = error.first == QEL_OK || (error.first > 0 && entry.code < 0);
  if (becomes_first && !(quiet && record.api_level > 1)) {
    error.first = entry.code;
    error.first_ext = entry.ext;
  }
  if (!quiet) {
    error.fresh = false;
    error.last = entry.code;
  }
}

}  // namespace

QELERR RecordError(QELERR code, const char* text, int ext, SourcePosition where) {
  return _kQelSetError(code, ext, text, 0, where.file, where.line);
}

void SetErrorFileWriter(ErrorFileWriter writer) {
  g_error_file_writer.store(writer, std::memory_order_release);
}

}  // namespace qel

QELERR _kQelSetError(QELERR code, int ext, const char* text, int level, const char* file,
                     int line) {
  if (code == QEL_OK) return QEL_OK;
  RMTLSDATA& record = qel::ThreadRecord();
  APIERROR& error = record.error;

  // A caller that only passes a recorded code on adds nothing.
  if (text == nullptr && !error.fresh && (code == error.first || code == error.last)) {
    return error.last = code;
  }

  // The text may be the thread's own messages, which move as they grow.
  buff_of<char> own_text;
  if (text != nullptr && (code & QEL_EXT_IS_LENGTH) != 0) {
    own_text.add(text, static_cast<size_t>(std::max(ext, 0)));
    code &= ~QEL_EXT_IS_LENGTH;
    ext = 0;
  } else if (text != nullptr) {
    own_text.add(text);
  }
  qel::Entry entry = {code, ext, {own_text.str(), own_text.size()}, level == QEL_RECORD_MARKUP};
  entry.category = RmGetErrorInfo(code, &entry.symbol);

  if (level != QEL_RECORD_SILENTLY) qel::Announce(entry, record.api_level, {file, line});
  qel::AddMessage(error.messages, entry);
  if (!qel::IsQuiet(code)) qel::AddToReport(error, entry);
  qel::UpdateCodes(record, entry);
  return code;
}
