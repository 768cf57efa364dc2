// The object that owns a process's logging configuration and log file (docs/logging.md). The
// library makes and configures one as it loads; see g_ILogManager.
#pragma once

#include <qeldiag/diagnostics/dump.h>
#include <qeldiag/platform/component.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/log_module.h>

inline constexpr GUID IID_ILogMan = {
    0xB28FFB50, 0x7920, 0x40AD, {0xAF, 0xE2, 0xC9, 0x43, 0x0A, 0xF2, 0x28, 0xA5}};

// Any thread may call any operation. Every module holds a reference to its manager; the last
// Release, or the end of the process, writes the closing line and hands a shared file on.
struct QEL_API ILogMan : IUnknown {
  // Reads the configuration file and begins the log. After E_FAIL, for a file that is missing or
  // has a mistake, nothing has changed; after a success, further calls do nothing.
  virtual HRESULT Init(const char* path) = 0;

  // Stores the module of that name, in any case, with a reference for the caller. An inactive one
  // gives null and S_OK. E_FAIL before Init, and for a name without a definition unless the
  // configuration creates such modules. `instance` is not used.
  virtual HRESULT CreateModule(const char* name, ILogModule** module, void* instance = nullptr) = 0;

  // Store a new dump for the caller to release; E_FAIL unless the configuration defines the name.
  virtual HRESULT GetObjDump(const char* name, IObjDump** dump) = 0;
  virtual HRESULT GetGrDump(const char* name, IGrDump** dump) = 0;

  // While the manager is disabled, its modules are closed and nothing reaches the file.
  virtual HRESULT Enable() = 0;
  virtual HRESULT Disable() = 0;

  // Goes on in another file, without a header; ".log" is added unless the name ends so. After
  // E_FAIL every later line tries again to open it.
  virtual HRESULT SetLogFile(const char* path) = 0;

 protected:
  ~ILogMan() = default;
};

extern "C" {

// Stores the process's manager, or a new one if there is none, with a reference for the caller.
// Null without memory.
QEL_API void CreateLogMan(ILogMan** manager);
// Releases one reference to the process's manager, if there is one.
QEL_API void ReleaseLogMan();
// If this is the process's manager, the next CreateLogMan makes a new one. Releases nothing.
QEL_API void CleanUpLogManager(void* manager);

}  // extern "C"
