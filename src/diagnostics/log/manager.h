#pragma once

#include <qeldiag/diagnostics/log_manager.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/log/configuration.h"
#include "diagnostics/log/log_writer.h"
#include "diagnostics/log/thread_slots.h"

namespace qel::diagnostics {

class CLogModule;

class CLogManager final : public ILogMan {
 public:
  // The process's manager with a reference for the caller; null without memory.
  static CLogManager* Obtain();
  // Ends the log of every manager, whoever still holds it, and frees nothing.
  static void StopAllAtExit();

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override;
  HRESULT Init(const char* path) override;
  HRESULT CreateModule(const char* name, ILogModule** module, void* instance) override;
  HRESULT GetObjDump(const char* name, IObjDump** dump) override;
  HRESULT GetGrDump(const char* name, IGrDump** dump) override;
  HRESULT Enable() override;
  HRESULT Disable() override;
  HRESULT SetLogFile(const char* path) override;

  // Init for a file that has been read already.
  HRESULT Configure(const char* path, std::string_view text);

  // From now on the memory of the manager and of the modules put into the table outlasts their
  // last references. The module table is read without taking one, by threads that nobody can wait
  // for. Other modules are freed by their last Release, as ever.
  void Pin();
  // CreateModule for an entry of the module table.
  HRESULT CreateTableModule(const char* name, ILogModule** module);

  // For its modules.
  const LogConfiguration& configuration() const { return *configuration_; }
  LogWriter& writer() { return writer_; }
  const char* GetLogFolder();
  const std::string& ThreadName();
  void SetThreadName(const char* name);
  // Counts under the lock, so that CreateModule never hands out a module that is going.
  uint32_t ReleaseModule(CLogModule& module);

 private:
  CLogManager();
  ~CLogManager();

  CLogParam* FindDefinition(const char* name);
  void ForgetDefinition(const CLogParam& definition);
  template <class Dump>
  HRESULT GetDump(const char* name, Dump** dump);

  std::atomic<uint32_t> references_ = 1;

  std::mutex setup_;  // For Init and SetLogFile; outside every other lock.
  std::atomic<bool> configured_ = false;
  std::unique_ptr<LogConfiguration> configuration_;
  LogWriter writer_;

  ThreadSlots<std::string> thread_names_;
  std::atomic<int> named_threads_ = 0;

  // Under the LogLock.
  bool pinned_ = false;
  std::string log_folder_;
  using Modules = std::multimap<const CLogParam*, std::unique_ptr<CLogModule>>;
  Modules modules_;
  Modules released_modules_;  // Those of the table, once pinned.
  // Every definition by its lower-cased name. One that CreateModule made goes with its module.
  std::unordered_map<std::string, Definitions::iterator> definitions_by_name_;
};

}  // namespace qel::diagnostics
