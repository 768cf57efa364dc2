// The object behind an entry of g_QelLogModules. Its operations are in module_lines.cpp (whole
// lines), module_stream.cpp (lines in pieces) and module_aids.cpp (timers, variables, markers).
#pragma once

#include <qeldiag/runtime/log_module.h>

#include <atomic>
#include <map>

#include "diagnostics/log/definition.h"
#include "diagnostics/log/manager.h"
#include "diagnostics/log/stream_line.h"
#include "diagnostics/log/thread_slots.h"

namespace qel::diagnostics {

// Ties a definition, which holds the level, state, variables and marker definitions, to the
// per-thread records and to one module-wide timer. The manager's tables own the module, and
// several modules may share one definition. The manager and the definition are held by reference,
// so both must outlive it.
class CLogModule final : public ILogModule {
 public:
  // Without references. The manager counts one on itself for as long as this has any.
  CLogModule(CLogManager& manager, CLogParam& definition);

  const CLogParam& definition() const { return definition_; }
  // Only counts and returns what is left. Freeing is up to the manager, which owns the object.
  uint32_t DropReference() { return --references_; }
  // Under the LogLock.
  bool in_table() const { return in_table_; }
  // There is no setter to undo this.
  void set_in_table() { in_table_ = true; }

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override { return ++references_; }
  // The module may be freed by the time this returns, so the caller must not touch it afterwards
  // unless it holds another reference.
  uint32_t Release() override { return manager_.ReleaseModule(*this); }

  const char* GetLogFolder() override { return manager_.GetLogFolder(); }
  HRESULT GetLogMan(ILogMan** manager) override;
  HRESULT SetOutput(uint32_t outputs) override;
  HRESULT SetLevel(int32_t level) override;
  HRESULT SetThreadName(const char* name) override;
  HRESULT RemoveThreadData() override;
  // Reads the definition alone: neither the level nor an enabled file matters.
  bool IsAssertOn() override { return definition_.asserts == AssertState::kOn; }

  HRESULT Log(uint32_t level, const char* file, int line, const char* message) override;
  HRESULT HexDump(uint32_t level, const char* file, int line, const char* message, const void* data,
                  int size) override;
  HRESULT PrintAll(uint32_t level, const char* file, int line, const char* format, ...) override;
  char* Format(const char* format, ...) override;
  void FormatV(char* buffer, int64_t size, const char* format, va_list arguments) override;
  HRESULT ApiEnter(const char* prefix, int session, const char* function, const char* format,
                   va_list arguments, const char* suffix, uint32_t level, const char* file,
                   int line) override;
  HRESULT ApiLeave(const char* format, int session, const char* function, uint32_t result,
                   uint32_t level, const char* file, int line) override;

  HRESULT PrintBegin(const char* format, ...) override;
  HRESULT PrintMore(const char* format, ...) override;
  HRESULT PrintEnd(uint32_t level, const char* file, int line) override;
  ILogModule& operator<<(ELogControl control) override;
  ILogModule& operator<<(double value) override;
  ILogModule& operator<<(size_t value) override;
  ILogModule& operator<<(const void* value) override;
  ILogModule& operator<<(bool value) override;
  ILogModule& operator<<(unsigned char value) override;
  ILogModule& operator<<(unsigned int value) override;
  ILogModule& operator<<(char value) override;
  ILogModule& operator<<(int value) override;
  ILogModule& operator<<(long value) override;
  ILogModule& operator<<(const char16_t* text) override;
  ILogModule& operator<<(const char* text) override;

  // These four work on one timer that all threads share. The four after them keep a separate timer
  // for each calling thread.
  HRESULT ResetTimer() override;
  HRESULT StartTimer() override;
  HRESULT StopTimer() override;
  HRESULT GetTimer(uint32_t* total) override;
  HRESULT ResetThreadTimer() override;
  HRESULT StartThreadTimer() override;
  HRESULT StopThreadTimer() override;
  HRESULT GetThreadTimer(uint32_t* total) override;

  // Variables belong to the definition, so modules that share it see each other's changes.
  HRESULT GetVarBool(const char* name, bool* value) override;
  HRESULT GetVarString(const char* name, char* buffer, int* size) override;
  HRESULT GetVarDouble(const char* name, double* value) override;
  HRESULT GetVarInt(const char* name, int* value) override;
  HRESULT SetVarBool(const char* name, bool value) override;
  HRESULT SetVarString(const char* name, const char* value) override;
  HRESULT SetVarDouble(const char* name, double value) override;
  HRESULT SetVarInt(const char* name, int value) override;
  HRESULT BindVarBool(const char* name, bool* storage) override;
  HRESULT BindVarString(const char* name, char* buffer, int size) override;
  HRESULT BindVarDouble(const char* name, double* storage) override;
  HRESULT BindVarInt(const char* name, int* storage) override;
  HRESULT UnbindVar(const char* name) override;

  uint32_t CreateMarker(const char* marker) override;
  // Markers are found by name among those that the calling thread created. The number from
  // CreateMarker is not used here, and a marker created on another thread is not found.
  void BeginMarker(const char* marker, const char* file, int line) override;
  void EndMarker(const char* marker, const char* file, int line) override;
  // Sets a variable of the marker's definition, not of the thread's record, so other threads with
  // the same marker see the value too.
  void SetMarkerVarInt(const char* marker, const char* name, int value) override;
  void SetMarkerVarString(const char* marker, const char* name, const char* value) override;
  void SetMarkerVarDouble(const char* marker, const char* name, double value) override;
  void SetMarkerVarBool(const char* marker, const char* name, bool value) override;

 private:
  // In milliseconds of the process's clock.
  struct Timer {
    // The sum of the intervals that have been stopped; a running one is not in it yet.
    uint32_t total = 0;
    // Zero after a reset or a stop.
    uint32_t start = 0;
  };

  struct CActiveMarker {
    // Points into the definition's list of markers, whose elements must therefore keep their
    // addresses as long as a thread has a record.
    CMMarker* definition;
    // The time of creation until BeginMarker replaces it.
    uint32_t start;
  };

  // What one thread has under way in this module. The timer and marker methods reach it through
  // threads_ for the calling thread only, and use it without a lock.
  struct CThreadData {
    StreamLines lines;
    Timer timer;
    std::map<std::string, CActiveMarker> markers;
  };

  // The level is the low byte, and higher bits do not affect it: 0x106 gives 6.
  static int32_t LevelOf(uint32_t level_word) { return static_cast<int32_t>(level_word & 0xFF); }

  bool IsOpen() const {
    return definition_.state == ModuleState::kActive && manager_.writer().file().enabled();
  }

  // Smaller numbers are more severe, so a definition at level 5 lets 0 to 5 through. The relaxed
  // load orders no other memory, so a change of level must not be used to publish other data.
  bool Passes(uint32_t level_word) const {
    return LevelOf(level_word) <= definition_.level.load(std::memory_order_relaxed) && IsOpen();
  }

  HRESULT WriteFormatted(uint32_t level_word, CRawLogLine line);
  // Completes the record and sends the line to the outputs: `text`, or else the record formatted.
  void WriteLine(CRawLogLine& line, std::string_view text = {});
  void WriteMemoryLine(char direction, const char* function, uint32_t level, const char* file,
                       int line);

  // The auto parameter makes this a template, as with AddInteger and WithMarker, so its callers
  // belong in the source file that defines it.
  ILogModule& AddPiece(auto add);
  ILogModule& AddInteger(const char* format, auto value);
  void AddFormatted(const char* format, va_list arguments);

  void WithMarker(const char* name, auto operation);
  void WriteMarkerLine(const CActiveMarker& marker, bool begins, const char* file, int line);

  std::atomic<uint32_t> references_ = 0;
  bool in_table_ = false;
  CLogManager& manager_;
  CLogParam& definition_;
  const bool writes_memory_lines_;
  ThreadSlots<CThreadData> threads_;
  // Atomic because any thread may use the module's timer. Each value is atomic by itself, but the
  // two do not change as a pair.
  std::atomic<uint32_t> timer_total_ = 0;
  std::atomic<uint32_t> timer_start_ = 0;
};

}  // namespace qel::diagnostics
