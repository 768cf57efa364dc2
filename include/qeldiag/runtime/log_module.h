// The interface through which every component logs, and the table that holds one object of it for
// each module. A null entry means that logging is off for that module, which is the normal case.
#pragma once

#include <qeldiag/platform/component.h>
#include <qeldiag/platform/export.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Log module ids, 0 to 91. Those without a name here belong to the toolkit's other modules.
enum tagQELMODULES : int32_t {
  kDefaultModule = 0,
  kKernelApiModule = 2,
  kKernelModule = 3,
  kApiLayerModule = 5,
  kFileManagerModule = 6,
  kMemoryModule = 10,
  kSettingsModule = 26,
  kLockedFileModule = 84,
};
inline constexpr int kLogModuleCount = 92;

// A line is written when its level is at or below its module's.
enum ELogLevel : int32_t {
  LL_UNKNOWN,
  LL_FATALERROR,
  LL_ERROR,
  LL_ASSERT,
  LL_EVENT,
  LL_WARNING,
  LL_TRACE,
  LL_VERBOSE,
};

// A level word holds an ELogLevel in bits 0-7, a module id in bits 8-15, and these flags.
inline constexpr uint32_t LLF_EXPLICIT = 0x10000;  // A level word, not an ELogControl code.
inline constexpr uint32_t LLF_MODULE = 0x20000;    // The line shows the name of that module id.

// Steers a stream-style line. A level word with either flag may be cast to this type as well.
enum ELogControl : int32_t {
  LC_END = 1,     // Writes the open line.
  LC_BEGIN = 2,   // Starts a line.
  LC_SOURCE = 3,  // The next text and integer are the source file and line.
  LC_FATAL = 100,
  LC_ERROR,
  LC_EVENT,
  LC_WARNING,
  LC_ASSERT,
  LC_TRACE,
  LC_VERBOSE,
};

// Where a module's lines go. The last two are accepted, and lead nowhere.
inline constexpr uint32_t LOG_OUT_FILE = 1;
inline constexpr uint32_t LOG_OUT_MONITOR = 2;
inline constexpr uint32_t LOG_OUT_DEBUGGER = 4;
inline constexpr uint32_t LOG_OUT_XML = 16;

// The levels of QelLogPrintAll; any other value counts as QLL_TRACE.
enum qelLogLevel : int32_t { QLL_TRACE, QLL_WARNING, QLL_ERROR, QLL_FATAL, QLL_VERBOSE };

inline constexpr GUID IID_ILogModule = {
    0xB4541F5C, 0xC2D4, 0x4B08, {0x94, 0xA6, 0xFE, 0x4D, 0x8C, 0x77, 0xF6, 0x6B}};

struct ILogMan;

// One module's log. Any thread may call any operation. A module is open while it is active and the
// manager is enabled; on a closed one the writing operations do nothing and return S_OK. Formats
// are in the library's printf language, `level` is a level word, and texts are cut at 1999 bytes.
struct QEL_API ILogModule : IUnknown {
  // The folder of the log file; the text stays the library's.
  virtual const char* GetLogFolder() = 0;
  // Adds no reference.
  virtual HRESULT GetLogMan(ILogMan** manager) = 0;
  // LOG_OUT_ flags.
  virtual HRESULT SetOutput(uint32_t outputs) = 0;
  // The name that the calling thread's lines show.
  virtual HRESULT SetThreadName(const char* name) = 0;
  // Forgets the calling thread's timer and unfinished line.
  virtual HRESULT RemoveThreadData() = 0;

  // One timer for the module and one for each thread, which add up milliseconds.
  virtual HRESULT ResetTimer() = 0;
  virtual HRESULT ResetThreadTimer() = 0;
  virtual HRESULT StartTimer() = 0;
  virtual HRESULT StopTimer() = 0;
  virtual HRESULT StartThreadTimer() = 0;
  virtual HRESULT StopThreadTimer() = 0;
  virtual HRESULT GetTimer(uint32_t* total) = 0;
  virtual HRESULT GetThreadTimer(uint32_t* total) = 0;

  // One line, followed by the data in hexadecimal.
  virtual HRESULT HexDump(uint32_t level, const char* file, int line, const char* message,
                          const void* data, int size) = 0;
  // Sets the level, yet always returns E_FAIL.
  virtual HRESULT SetLevel(int32_t level) = 0;
  virtual HRESULT Log(uint32_t level, const char* file, int line, const char* message) = 0;

  // A line in pieces. E_FAIL for a null format.
  virtual HRESULT PrintBegin(const char* format, ...) = 0;
  virtual HRESULT PrintMore(const char* format, ...) = 0;
  virtual HRESULT PrintEnd(uint32_t level, const char* file, int line) = 0;
  // A whole line. With a null format it only asks: E_FAIL if such a line would be written.
  virtual HRESULT PrintAll(uint32_t level, const char* file, int line, const char* format, ...) = 0;
  // A new text for the caller to free with D_RmFree; null for a null format or a closed module.
  virtual char* Format(const char* format, ...) = 0;

  // The lines of a traced API call. `prefix` and ApiLeave's `format` take the session id and the
  // function's name, the latter also the result.
  virtual HRESULT ApiEnter(const char* prefix, int session, const char* function,
                           const char* format, va_list arguments, const char* suffix,
                           uint32_t level, const char* file, int line) = 0;
  virtual HRESULT ApiLeave(const char* format, int session, const char* function, uint32_t result,
                           uint32_t level, const char* file, int line) = 0;

  // A stream-style line: *module << LC_BEGIN << "page " << 3 << LC_EVENT << LC_END. Each
  // thread has its own, and one that is begun inside another leaves the outer one whole.
  virtual ILogModule& operator<<(ELogControl control) = 0;
  virtual ILogModule& operator<<(double value) = 0;
  virtual ILogModule& operator<<(size_t value) = 0;
  virtual ILogModule& operator<<(const void* value) = 0;
  virtual ILogModule& operator<<(bool value) = 0;
  virtual ILogModule& operator<<(unsigned char value) = 0;
  virtual ILogModule& operator<<(unsigned int value) = 0;
  virtual ILogModule& operator<<(char value) = 0;
  virtual ILogModule& operator<<(int value) = 0;
  virtual ILogModule& operator<<(long value) = 0;
  virtual ILogModule& operator<<(const char16_t* text) = 0;
  virtual ILogModule& operator<<(const char* text) = 0;

  virtual bool IsAssertOn() = 0;

  // Named variables of the module. A bound variable lives in the caller's storage, which must stay
  // valid until UnbindVar.
  virtual HRESULT GetVarBool(const char* name, bool* value) = 0;
  virtual HRESULT GetVarString(const char* name, char* buffer, int* size) = 0;
  virtual HRESULT GetVarDouble(const char* name, double* value) = 0;
  virtual HRESULT GetVarInt(const char* name, int* value) = 0;
  virtual HRESULT SetVarBool(const char* name, bool value) = 0;
  virtual HRESULT SetVarString(const char* name, const char* value) = 0;
  virtual HRESULT SetVarDouble(const char* name, double value) = 0;
  virtual HRESULT SetVarInt(const char* name, int value) = 0;
  virtual HRESULT BindVarBool(const char* name, bool* storage) = 0;
  virtual HRESULT BindVarString(const char* name, char* buffer, int size) = 0;
  virtual HRESULT BindVarDouble(const char* name, double* storage) = 0;
  virtual HRESULT BindVarInt(const char* name, int* storage) = 0;
  virtual HRESULT UnbindVar(const char* name) = 0;

  // Markers, which the configuration defines, name stretches of work. CreateMarker gives the
  // marker's id, or 0 when there is no such active marker; the others act only on a thread that has
  // called it.
  virtual uint32_t CreateMarker(const char* marker) = 0;
  virtual void BeginMarker(const char* marker, const char* file, int line) = 0;
  virtual void EndMarker(const char* marker, const char* file, int line) = 0;
  virtual void SetMarkerVarInt(const char* marker, const char* name, int value) = 0;
  virtual void SetMarkerVarString(const char* marker, const char* name, const char* value) = 0;
  virtual void SetMarkerVarDouble(const char* marker, const char* name, double value) = 0;
  virtual void SetMarkerVarBool(const char* marker, const char* name, bool value) = 0;

  // Formats as the log's own lines are formatted.
  virtual void FormatV(char* buffer, int64_t size, const char* format, va_list arguments) = 0;

 protected:
  ~ILogModule() = default;
};

extern "C" {

// Indexed by module id. Start-up fills it from the logging configuration; test an entry before use.
extern QEL_API ILogModule* g_QelLogModules[kLogModuleCount];

// The names by which the logging configuration and the log's lines know the modules.
extern QEL_API const char* const g_QelModNames[kLogModuleCount];

// Whether the module exists and is open, whatever its level.
QEL_API bool isQelLogEnabled(int module);

// Writes one line on the module, if it exists and is open.
QEL_API void QelLogPrintAll(int module, qelLogLevel level, const char* file, int line,
                            const char* format, ...);

}  // extern "C"
