#include "crypto/log_sinks.h"

#include <qeldiag/crypto/crx.h>

#include <atomic>
#include <exception>
#include <string>

#include "platform/file_system.h"

namespace qel::crypto {
namespace {

constexpr char kModule[] = "CRX";

void CryptoLogNothing(const char*, const char*, int, const char*) {}

constinit std::atomic<CRX_LogFunction> g_CrxLogErrorFunction = CryptoLogNothing;
constinit std::atomic<CRX_LogFunction> g_CrxLogLogFunction = CryptoLogNothing;
constinit const char* g_marker_file = kMarkerFile;

void CryptoLogToMarkerFile(const char* module, const char* file, int line, const char* text) {
  platform::Result<platform::File> marker =
      platform::File::Open(g_marker_file, {.access = platform::Access::kWrite,
                                           .disposition = platform::Disposition::kOpenAlways,
                                           .append = true});
  if (!marker.ok()) return;
  // One write, so that the lines of threads and processes do not mix.
  (void)marker->Write("[" + std::string(module) + "] - " + file + "(" + std::to_string(line) +
                      ") : " + text + "\n");
}

bool MarkerFileExists() noexcept {
  try {
    return platform::Exists(g_marker_file);
  } catch (const std::exception&) {
    return false;
  }
}

void Send(CRX_LogFunction sink, const char* text, SourcePosition where) noexcept {
  try {
    sink(kModule, where.file, where.line, text);
  } catch (...) {
    // A line that is lost must not change what the operation does.
  }
}

}  // namespace

void Note(const char* text, SourcePosition where) noexcept {
  Send(g_CrxLogLogFunction, text, where);
}

void ReportError(const char* text, SourcePosition where) noexcept {
  Send(g_CrxLogErrorFunction, text, where);
}

void StartMarkerLog(const char* marker_file) noexcept {
  g_marker_file = marker_file;
  if (!MarkerFileExists()) return;
  g_CrxLogErrorFunction = CryptoLogToMarkerFile;
  g_CrxLogLogFunction = CryptoLogToMarkerFile;
  Note("Dll Loaded");
}

void StopMarkerLog() noexcept {
  if (MarkerFileExists()) Note("Dll UnLoaded");
}

}  // namespace qel::crypto

using namespace qel::crypto;

void CRX_SetLogErrorFunction(CRX_LogFunction sink) {
  g_CrxLogErrorFunction = sink != nullptr ? sink : CryptoLogNothing;
}

void CRX_SetLogLogFunction(CRX_LogFunction sink) {
  g_CrxLogLogFunction = sink != nullptr ? sink : CryptoLogNothing;
}
