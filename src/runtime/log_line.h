// How the library itself writes a log line. Each helper takes its caller's source position and
// does nothing while the module is off.
#pragma once

#include <qeldiag/runtime/log_module.h>

#include <atomic>
#include <type_traits>

namespace qel {

// The size of the buffers in which log texts are built.
inline constexpr int kLogTextSize = 2000;

// As a default argument, the position of the call.
struct SourcePosition {
  static constexpr SourcePosition Here(const char* file = __builtin_FILE(),
                                       int line = __builtin_LINE()) {
    return {file, line};
  }

  const char* file;
  int line;
};

// A format that remembers where it was written.
struct LogFormat {
  constexpr LogFormat(const char* format, SourcePosition position = SourcePosition::Here())
      : text(format), where(position) {}

  const char* text;
  SourcePosition where;
};

// What may travel through "...".
template <class T>
concept FormatArgument = std::is_scalar_v<T>;

// The table's entry, or null. Start-up and shut-down change the table while other threads log.
inline ILogModule* FindLogModule(tagQELMODULES id) {
  return std::atomic_ref(g_QelLogModules[id]).load(std::memory_order_acquire);
}

// The level word of a line that shows another module's name than that of the module it goes to.
constexpr uint32_t LevelWord(ELogLevel level, tagQELMODULES shown) {
  return LLF_EXPLICIT | LLF_MODULE | shown << 8 | level;
}

void Log(tagQELMODULES id, uint32_t level_word, LogFormat format, FormatArgument auto... args) {
  if (ILogModule* module = FindLogModule(id)) [[unlikely]] {
    module->PrintAll(level_word, format.where.file, format.where.line, format.text, args...);
  }
}

// A trace line on the component's own module.
void LogTrace(tagQELMODULES id, LogFormat format, FormatArgument auto... args) {
  Log(id, LL_TRACE, format, args...);
}

// Failures of every component meet on the kernel API module, under the component's name.
void LogError(tagQELMODULES component, LogFormat format, FormatArgument auto... args) {
  Log(kKernelApiModule, LevelWord(LL_ERROR, component), format, args...);
}

void LogFatal(tagQELMODULES component, LogFormat format, FormatArgument auto... args) {
  Log(kKernelApiModule, LevelWord(LL_FATALERROR, component), format, args...);
}

}  // namespace qel
