// Each thread builds its line in a record of its own, so none waits for another's pieces.
#include <qeldiag/runtime/printf.h>

#include "diagnostics/component.h"
#include "diagnostics/log/module.h"
#include "runtime/log_line.h"
#include "runtime/text/convert.h"

namespace qel::diagnostics {
namespace {

// Nothing for a code that names no level.
std::optional<uint32_t> LevelWordOf(ELogControl control) {
  // Indexed by distance from LC_FATAL, so LC_FATAL itself gives LL_FATALERROR. The entries must
  // stay in the order of the LC_ codes, one for each up to LC_VERBOSE.
  constexpr ELogLevel kSelected[] = {LL_FATALERROR, LL_ERROR, LL_EVENT,  LL_WARNING,
                                     LL_ASSERT,     LL_TRACE, LL_VERBOSE};
  if (control >= LC_FATAL && control <= LC_VERBOSE) return kSelected[control - LC_FATAL];
  // Passed on whole, because WriteFormatted later reads the module index from the same word.
  if ((control & (LLF_EXPLICIT | LLF_MODULE)) != 0) return control;
  return std::nullopt;
}

void AppendNumber(std::string& message, const char* format, auto value) {
  char text[30];
  sprintf_r(text, format, value);
  message += text;
}

}  // namespace

// Pieces from a thread that has never begun a line are dropped.
ILogModule& CLogModule::AddPiece(auto add) {
  if (CThreadData* data = IsOpen() ? threads_.Find() : nullptr) {
    // The result is ignored: a piece that fails is left out and the chain goes on.
    Attempt([&] { add(data->lines.current()); });
  }
  return *this;
}

ILogModule& CLogModule::AddInteger(const char* format, auto value) {
  return AddPiece([&](StreamLine& line) {
    if (!line.TakeAsSourceLine(static_cast<int32_t>(value))) {
      AppendNumber(line.message, format, value);
    }
  });
}

ILogModule& CLogModule::operator<<(ELogControl control) {
  if (control == LC_BEGIN) {
    if (IsOpen())
      Attempt([&] { threads_.FindOrMake().lines.Begin(definition_.default_line_level); });
  } else if (control == LC_END) {
    // The line ends even if the module has been closed meanwhile.
    if (CThreadData* data = threads_.Find()) {
      const StreamLine& line = data->lines.current();
      // Must come before End, which may put an interrupted outer line in the place that `line`
      // refers to.
      Log(line.level_word, line.source_file.c_str(), line.source_line, line.message.c_str());
      data->lines.End();
    }
  } else {
    AddPiece([&](StreamLine& line) {
      if (control == LC_SOURCE) line.next = StreamLine::Next::kSourceFile;
      // A control that names no level leaves the level word as it was.
      line.level_word = LevelWordOf(control).value_or(line.level_word);
    });
  }
  return *this;
}

ILogModule& CLogModule::operator<<(size_t value) { return AddInteger("%Iu", value); }
ILogModule& CLogModule::operator<<(unsigned char value) { return AddInteger("%u", value); }
ILogModule& CLogModule::operator<<(unsigned int value) { return AddInteger("%u", value); }
ILogModule& CLogModule::operator<<(char value) { return AddInteger("%c", value); }
ILogModule& CLogModule::operator<<(int value) { return AddInteger("%d", value); }
ILogModule& CLogModule::operator<<(long value) { return AddInteger("%lld", value); }

ILogModule& CLogModule::operator<<(bool value) {
  // The word is itself the format and has no conversion, so the value matters only where a source
  // line is due.
  return AddInteger(value ? "true" : "false", value);
}

ILogModule& CLogModule::operator<<(double value) {
  // A double goes into the message even where a source line is due.
  return AddPiece([&](StreamLine& line) { AppendNumber(line.message, "%f", value); });
}

ILogModule& CLogModule::operator<<(const void* value) {
  const char* const shown = manager_.configuration().pointer_dump ? "%p" : "[ptr]";
  return AddPiece([&](StreamLine& line) {
    if (!line.TakeAsSourceLine(0)) {
      AppendNumber(line.message, value != nullptr ? shown : "(null)", value);
    }
  });
}

// Unlike char text, this goes into the message even where a source file is due.
ILogModule& CLogModule::operator<<(const char16_t* text) {
  return AddPiece(
      [&](StreamLine& line) { line.message += text != nullptr ? ToUtf8(text) : "null"; });
}

ILogModule& CLogModule::operator<<(const char* text) {
  return AddPiece([&](StreamLine& line) { line.AddText(text != nullptr ? text : "null"); });
}

void CLogModule::AddFormatted(const char* format, va_list arguments) {
  if (!IsOpen()) return;
  char text[kLogTextSize];
  FormatV(text, sizeof text, format, arguments);
  *this << text;
}

HRESULT CLogModule::PrintBegin(const char* format, ...) {
  // Checked before LC_BEGIN, so that a refused call leaves no line open.
  if (format == nullptr) return E_FAIL;
  *this << LC_BEGIN;
  va_list arguments;
  va_start(arguments, format);
  AddFormatted(format, arguments);
  va_end(arguments);
  return S_OK;
}

// Continues the line that the same thread began. Without one the text is dropped, and the result
// is still S_OK.
HRESULT CLogModule::PrintMore(const char* format, ...) {
  if (format == nullptr) return E_FAIL;
  va_list arguments;
  va_start(arguments, format);
  AddFormatted(format, arguments);
  va_end(arguments);
  return S_OK;
}

// LC_SOURCE directs the next text and number to the source fields. LLF_EXPLICIT lets LevelWordOf
// take the level as it is, before LC_END writes the line.
HRESULT CLogModule::PrintEnd(uint32_t level, const char* file, int line) {
  *this << LC_SOURCE << file << line << static_cast<ELogControl>(level | LLF_EXPLICIT) << LC_END;
  return S_OK;
}

}  // namespace qel::diagnostics
