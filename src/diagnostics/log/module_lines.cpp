/*
 * Turns a module's printf-style, hex-dump and API-trace calls into finished log lines. The methods
 * that write check the level first or pass through Log, build their text in buffers of
 * kLogTextSize and meet in WriteFormatted, which picks the module name to show. WriteLine then
 * adds process, thread and time, takes the writer's turn, formats the line and serves the outputs
 * that the definition selects. FormatV does the printf work for this class and strips addresses
 * unless pointer_dump is set.
 */
#include <qeldiag/diagnostics/error_table.h>
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/memory_layout.h>
#include <qeldiag/runtime/printf.h>

#include "diagnostics/component.h"
#include "diagnostics/log/module.h"
#include "platform/per_thread.h"
#include "platform/process.h"
#include "runtime/log_line.h"
#include "runtime/text/ascii.h"

namespace qel::diagnostics {
namespace {

// The terminator takes one of the kLogTextSize characters.
constexpr size_t kLongestText = kLogTextSize - 1;

// What a thread keeps of its last line: its memory, unless that was long, and its second.
struct LineText {
  std::string text;
  SecondText second;
};
// Compared with the string's capacity, so memory that once grew beyond it is given up even if the
// present line is short.
constexpr size_t kKeptLineSize = 4096;
// Stops before the space, because WithoutAddresses looks at the space itself.
constexpr std::string_view kPointerTag = "[ptr";

// As a stream-style line shows a null text.
const char* OrNull(const char* text) { return text != nullptr ? text : "null"; }

bool IsApiModule(const std::string& name) {
  return EqualsIgnoringCase(name, g_QelModNames[kKernelApiModule]) ||
         EqualsIgnoringCase(name, g_QelModNames[kApiLayerModule]);
}

// Tagged, pointers can be found again in the result. The 'p' of "%%p" is a letter.
std::string WithTaggedPointers(std::string_view format) {
  constexpr std::string_view kTagged = "[ptr %p]";
  std::string tagged;
  while (!format.empty() && tagged.size() < kLongestText) {
    const bool is_pointer = format.starts_with("%p");
    // "%p" and "%%" are taken as pairs, everything else one character at a time: "a%p" gives
    // "a[ptr %p]".
    const size_t length = is_pointer || format.starts_with("%%") ? 2 : 1;
    const std::string_view piece = is_pointer ? kTagged : format.substr(0, length);
    format.remove_prefix(length);
    // A piece goes in whole or not at all. Once one does not fit, only plain text up to the next
    // percent sign may still follow.
    if (tagged.size() + piece.size() <= kLongestText) {
      tagged += piece;
    } else {
      // A later conversion would be given the argument of the one that is left out.
      format = format.substr(0, format.find('%'));
    }
  }
  return tagged;
}

// Without addresses, the logs of two runs can be compared.
std::string WithoutAddresses(std::string_view text) {
  // "[ptr 0012ab]" becomes "[ptr]", but "[ptr 00000000]" becomes "[ptr0]", so a null pointer can
  // still be told from others. If the text was cut before the bracket, all that follows the tag
  // counts as address and goes.
  std::string plain;
  for (size_t tag = text.find(kPointerTag); tag != text.npos; tag = text.find(kPointerTag)) {
    plain += text.substr(0, tag + kPointerTag.size());
    text.remove_prefix(tag + kPointerTag.size());
    const std::string_view address = text.substr(0, text.find(']'));
    if (address.find_first_not_of('0', address.starts_with(' ') ? 1 : 0) == address.npos) {
      plain += '0';
    }
    // The bracket stays in the text and is copied with the next stretch.
    text.remove_prefix(address.size());
  }
  return plain.append(text).substr(0, kLongestText);
}

}  // namespace

// Memory lines depend on default_line_level, not on level, so SetLevel does not switch them.
CLogModule::CLogModule(CLogManager& manager, CLogParam& definition)
    : manager_(manager),
      definition_(definition),
      writes_memory_lines_(definition.default_line_level == LL_TRACE &&
                           IsApiModule(definition.name)) {}

HRESULT CLogModule::QueryInterface(const GUID& iid, void** object) {
  return HandOut<ILogModule>(iid == IID_IUnknown || iid == IID_ILogModule ? this : nullptr, object);
}

HRESULT CLogModule::GetLogMan(ILogMan** manager) {
  if (manager == nullptr) return E_FAIL;
  *manager = &manager_;
  return S_OK;
}

HRESULT CLogModule::SetOutput(uint32_t outputs) {
  definition_.outputs = outputs;
  return S_OK;
}

HRESULT CLogModule::SetLevel(int32_t level) {
  definition_.level = level;
  return E_FAIL;
}

HRESULT CLogModule::SetThreadName(const char* name) {
  return Attempt([&] { manager_.SetThreadName(name); });
}

// Affects the calling thread only. A stream line it has half built is lost, and further pieces are
// dropped until its next LC_BEGIN.
HRESULT CLogModule::RemoveThreadData() {
  threads_.Remove();
  return S_OK;
}

// A null message fails at any level, whereas a line that the level holds back counts as success.
HRESULT CLogModule::Log(uint32_t level, const char* file, int line, const char* message) {
  if (message == nullptr) return E_FAIL;
  return Passes(level) ? WriteFormatted(level, {message, OrEmpty(file), line}) : S_OK;
}

HRESULT CLogModule::HexDump(uint32_t level, const char* file, int line, const char* message,
                            const void* data, int size) {
  // Without bytes not even the message is written. The size must be checked before the view is
  // made, where a negative int would turn into a huge length.
  if (!Passes(level) || data == nullptr || size <= 0) return S_OK;
  const std::string_view bytes(static_cast<const char*>(data), size);
  return WriteFormatted(level, {OrEmpty(message), OrEmpty(file), line, bytes});
}

HRESULT CLogModule::PrintAll(uint32_t level, const char* file, int line, const char* format, ...) {
  // The level comes first, so a null format goes unnoticed while the level is held back.
  if (!Passes(level)) return S_OK;
  if (format == nullptr) return E_FAIL;
  char text[kLogTextSize];
  va_list arguments;
  va_start(arguments, format);
  FormatV(text, sizeof text, format, arguments);
  va_end(arguments);
  // The line only views `text`, so it has to be written before this method returns. A null file
  // shows as "null" here, unlike in Log.
  return WriteFormatted(level, {text, OrNull(file), line});
}

// The text comes from D_RmAlloc and belongs to the caller. The level plays no part; null means a
// null format, a closed module or no memory.
char* CLogModule::Format(const char* format, ...) {
  if (format == nullptr || !IsOpen()) return nullptr;
  auto* const text = static_cast<char*>(D_RmAlloc(kLogTextSize));
  if (text == nullptr) return nullptr;
  va_list arguments;
  va_start(arguments, format);
  FormatV(text, kLogTextSize, format, arguments);
  va_end(arguments);
  return text;
}

void CLogModule::FormatV(char* buffer, int64_t size, const char* format, va_list arguments) {
  const std::string_view plain = OrEmpty(format);
  const bool has_room = buffer != nullptr && size > 0;
  const HRESULT result = Attempt([&] {
    // A format is copied only if it is too long or contains "%p". "%%p" contains it too and comes
    // out of the copy unchanged.
    const bool serves_as_it_is = plain.size() <= kLongestText && plain.find("%p") == plain.npos;
    vsprintf_r(buffer, size, serves_as_it_is ? plain.data() : WithTaggedPointers(plain).c_str(),
               arguments);
    if (manager_.configuration().pointer_dump) return;
    // WithoutAddresses returns a string of its own, so the buffer can be overwritten with it.
    strcpy_r(buffer, size, WithoutAddresses(has_room ? buffer : "").c_str());
  });
  // After a failure the caller finds an empty text, not half of one.
  if (result != S_OK && has_room) *buffer = '\0';
}

HRESULT CLogModule::ApiEnter(const char* prefix, int session, const char* function,
                             const char* format, va_list arguments, const char* suffix,
                             uint32_t level, const char* file, int line) {
  if (!Passes(level)) return S_OK;
  // Where "[%i]>%s(" differs from the prefix of a line in the middle of a call.
  constexpr size_t kEntrySign = 4;
  // In "[%i]>%s(" the '>' stands at index 4, behind '[', '%', 'i' and ']'. The memory line
  // precedes the entry line here and follows the exit line in ApiLeave, so the two enclose the
  // call.
  if (OrEmpty(prefix).find('>', kEntrySign) == kEntrySign) {
    WriteMemoryLine('>', function, level, file, line);
  }
  char head[kLogTextSize];
  sprintf_r(head, prefix, session, function);
  char body[kLogTextSize];
  FormatV(body, sizeof body, format, arguments);
  return Attempt([&] {
    // A string, since the three parts together may exceed kLogTextSize.
    const std::string message = std::string(head) + body + OrNull(suffix);
    return Log(level, OrNull(file), line, message.c_str()) == S_OK;
  });
}

HRESULT CLogModule::ApiLeave(const char* format, int session, const char* function, uint32_t result,
                             uint32_t level, const char* file, int line) {
  if (!Passes(level)) return S_OK;
  char text[kLogTextSize];
  sprintf_r(text, format, session, function, result);
  // Zero is not looked up, and a code without a row is shown only as `format` prints it.
  if (const errsym* row = result != 0 ? FindErrSym(static_cast<QELERR>(result)) : nullptr) {
    strcat_r(text, sizeof text, " ");
    strcat_r(text, sizeof text, row->symbol);
  }
  const HRESULT written = Log(level, OrNull(file), line, text);
  WriteMemoryLine('<', function, level, file, line);
  return written;
}

void CLogModule::WriteMemoryLine(char direction, const char* function, uint32_t level,
                                 const char* file, int line) {
  if (!writes_memory_lines_) return;
  // Called for every stripe of an image, far too often to survey the memory each time.
  if (OrEmpty(function) == "kQelPutImgArea" && definition_.level != LL_VERBOSE) return;
  buff_of<char> statistics;
  MemStatLine(statistics);
  // Gives "{>MEM} ...;" on entry and "{<MEM} ...;" on exit.
  PrintAll(level, file, line, "{%cMEM} %s;", direction, statistics.str());
}

HRESULT CLogModule::WriteFormatted(uint32_t level_word, CRawLogLine line) {
  // Bits 8 to 15 hold a module index: 0x0500 gives 5. It counts only with LLF_MODULE set and
  // inside the name table; otherwise the module's own name is shown.
  const uint32_t shown = level_word >> 8 & 0xFF;
  const bool shows_another = (level_word & LLF_MODULE) != 0 && shown < kLogModuleCount;
  line.module_name = shows_another ? std::string_view(g_QelModNames[shown]) : definition_.name;
  line.level = LevelOf(level_word);
  return Attempt([&] { WriteLine(line); });
}

void CLogModule::WriteLine(CRawLogLine& line, std::string_view text) {
  // A thread that outlives main must not keep the exiting one from its turn.
  if (manager_.writer().stopped()) return;
  line.process_name = manager_.writer().process_name();
  line.process_id = platform::CurrentProcessId();
  line.thread_name = manager_.ThreadName();
  line.thread_id = platform::CurrentThreadId();
  // Read once, so that a SetOutput meanwhile cannot split the decision for this line.
  const uint32_t outputs = definition_.outputs;

  // The thread's last line lends its memory to this one.
  LineText& last = platform::PerThread<LineText>::Get();
  // If something throws further down, only the kept memory is lost.
  std::string formatted = std::move(last.text);
  LogWriter::Turn turn(manager_.writer());
  // Stamp and time are taken within the turn, so that they follow the order in which lines are
  // written.
  line.stamp = turn.NextLineStamp(definition_.format.shows_ticks());
  line.time = platform::CalendarNow();
  if (text.empty()) {
    // No fork meanwhile: the child would inherit the time zone's lock held.
    std::optional<LogLock> lock;
    // Taken only if the turn does not hold it already, and released before the outputs are served.
    if (!turn.holds_log_lock()) lock.emplace();
    definition_.format.FormatLine(line, manager_.configuration().line_length, formatted,
                                  last.second);
    // `text` now views `formatted`, which therefore may be moved back to the thread only after
    // both outputs.
    text = formatted;
  }
  if ((outputs & LOG_OUT_MONITOR) != 0) turn.SendMonitorRecord(line, text);
  if ((outputs & LOG_OUT_FILE) != 0) turn.Write(text);
  if (formatted.capacity() <= kKeptLineSize) last.text = std::move(formatted);
}

}  // namespace qel::diagnostics
