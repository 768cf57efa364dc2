#include "runtime/text/failure_callback.h"

#include <qeldiag/runtime/bounded_string.h>

#include <atomic>
#include <cstdint>

namespace {

constinit std::atomic<invalid_parameter_CB> g_invalid_parameter_CB = nullptr;

}  // namespace

void qel::ReportFailure(const char* tag) {
  if (const invalid_parameter_CB callback = g_invalid_parameter_CB.load()) callback(tag);
}

invalid_parameter_CB set_invalid_parameter_CB(invalid_parameter_CB callback) {
  const bool only_asking = reinterpret_cast<uintptr_t>(callback) == UINTPTR_MAX;
  return only_asking ? g_invalid_parameter_CB.load() : g_invalid_parameter_CB.exchange(callback);
}
