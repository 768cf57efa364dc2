#include "diagnostics/log/manager.h"

#include <qeldiag/runtime/bounded_string.h>

#include <algorithm>

#include "diagnostics/component.h"
#include "diagnostics/log/module.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "runtime/text/path_text.h"

namespace qel::diagnostics {
namespace {

// Under the LogLock. Neither holds a reference.
constinit CLogManager* g_process_manager = nullptr;
constinit Immortal<std::vector<CLogManager*>> g_all_managers;

}  // namespace

CLogManager::CLogManager() { g_all_managers->push_back(this); }

CLogManager::~CLogManager() = default;

CLogManager* CLogManager::Obtain() {
  const LogLock lock;
  if (g_process_manager != nullptr) {
    g_process_manager->AddRef();
  } else {
    Attempt([] { g_process_manager = new CLogManager; });
  }
  return g_process_manager;
}

void CLogManager::StopAllAtExit() {
  for (size_t i = 0;; ++i) {
    CLogManager* manager = nullptr;
    {
      const LogLock lock;
      if (i == g_all_managers->size()) return;
      manager = (*g_all_managers)[i];
      manager->Pin();
    }
    manager->writer_.Stop();
  }
}

void CLogManager::Pin() {
  const LogLock lock;
  pinned_ = true;
}

HRESULT CLogManager::QueryInterface(const GUID& iid, void** object) {
  return HandOut<ILogMan>(iid == IID_IUnknown || iid == IID_ILogMan ? this : nullptr, object);
}

uint32_t CLogManager::Release() {
  bool pinned = false;
  {
    const LogLock lock;
    if (const uint32_t left = --references_; left != 0) return left;
    CleanUpLogManager(this);
    pinned = pinned_;
    if (!pinned) std::erase(*g_all_managers, this);
  }
  writer_.Stop();
  if (!pinned) delete this;
  return 0;
}

HRESULT CLogManager::Init(const char* path) {
  if (configured_) return S_OK;
  return Attempt([&] {
    const platform::Result<std::string> text = platform::ReadWholeFile(OrEmpty(path));
    return text.ok() && Configure(path, *text) == S_OK;
  });
}

HRESULT CLogManager::Configure(const char* path, std::string_view text) {
  return Attempt([&] {
    const std::lock_guard lock(setup_);
    if (configured_) return true;
    std::unique_ptr<LogConfiguration> configuration = ReadLogConfig(path, text);
    if (configuration == nullptr) return false;
    // Of two sections with one name, the first counts.
    std::unordered_map<std::string, Definitions::iterator> by_name;
    for (auto definition = configuration->modules.begin();
         definition != configuration->modules.end(); ++definition) {
      by_name.try_emplace(AsciiLowered(definition->name), definition);
    }
    writer_.Start(*configuration, path);
    configuration_ = std::move(configuration);
    definitions_by_name_ = std::move(by_name);
    configured_ = true;
    return true;
  });
}

// Null for a name that neither has a definition nor gets one.
CLogParam* CLogManager::FindDefinition(const char* name) {
  std::string lowered = AsciiLowered(name);
  if (const auto found = definitions_by_name_.find(lowered); found != definitions_by_name_.end()) {
    return &*found->second;
  }
  if (!configuration_->auto_create) return nullptr;
  Definitions made(1);
  // One that we make keeps the spelling of its first caller, which its lines show.
  made.back().name = name;
  made.back().auto_created = true;
  made.back().MergeDefaults(configuration_->defaults);
  const auto definition = made.begin();
  definitions_by_name_.emplace(std::move(lowered), definition);
  configuration_->modules.splice(configuration_->modules.end(), made);
  return &*definition;
}

// Once no module has it, so that names that come and go leave nothing behind.
void CLogManager::ForgetDefinition(const CLogParam& definition) {
  if (!definition.auto_created || modules_.contains(&definition) ||
      released_modules_.contains(&definition)) {
    return;
  }
  const auto found = definitions_by_name_.find(AsciiLowered(definition.name));
  if (found == definitions_by_name_.end()) return;
  const Definitions::iterator made = found->second;
  definitions_by_name_.erase(found);
  configuration_->modules.erase(made);
}

HRESULT CLogManager::CreateModule(const char* name, ILogModule** module, void*) {
  if (module == nullptr) return E_FAIL;
  *module = nullptr;
  if (name == nullptr || !configured_) return E_FAIL;
  return Attempt([&] {
    const LogLock lock;
    CLogParam* const definition = FindDefinition(name);
    if (definition == nullptr) return false;
    if (definition->state == ModuleState::kInactive) return true;
    auto entry = modules_.find(definition);
    if (entry == modules_.end()) {
      entry = modules_.emplace(definition, std::make_unique<CLogModule>(*this, *definition));
      AddRef();
    }
    *module = entry->second.get();
    (*module)->AddRef();
    return true;
  });
}

HRESULT CLogManager::CreateTableModule(const char* name, ILogModule** module) {
  const HRESULT result = CreateModule(name, module, nullptr);
  if (module != nullptr && *module != nullptr) {
    const LogLock lock;
    static_cast<CLogModule*>(*module)->set_in_table();
  }
  return result;
}

uint32_t CLogManager::ReleaseModule(CLogModule& module) {
  {
    const LogLock lock;
    if (const uint32_t left = module.DropReference(); left != 0) return left;
    Modules::node_type released = modules_.extract(&module.definition());
    // Only the table is read without a reference. It is filled as logging starts, one module for
    // each entry, so what is kept stays bounded.
    if (pinned_ && module.in_table()) released_modules_.insert(std::move(released));
    const CLogParam& definition = module.definition();
    released = {};
    ForgetDefinition(definition);
  }
  Release();
  return 0;
}

template <class Dump>
HRESULT CLogManager::GetDump(const char* name, Dump** dump) {
  if (dump == nullptr) return E_FAIL;
  *dump = nullptr;
  if (name == nullptr || !configured_) return E_FAIL;
  return Attempt([&] {
    const std::vector<DumpDefinition>& dumps = configuration_->dumps;
    const auto definition = std::ranges::find(dumps, AsciiLowered(name), &DumpDefinition::name);
    if (definition == dumps.end()) return false;
    Dump* const made = new CDump(*definition);
    if (made->Init(name) != S_OK) {
      made->Release();
      return false;
    }
    *dump = made;
    return true;
  });
}

HRESULT CLogManager::GetObjDump(const char* name, IObjDump** dump) { return GetDump(name, dump); }

HRESULT CLogManager::GetGrDump(const char* name, IGrDump** dump) { return GetDump(name, dump); }

HRESULT CLogManager::Enable() {
  writer_.file().set_enabled(true);
  return S_OK;
}

HRESULT CLogManager::Disable() {
  writer_.file().set_enabled(false);
  return S_OK;
}

HRESULT CLogManager::SetLogFile(const char* path) {
  const std::lock_guard lock(setup_);
  return Attempt([&] { return path != nullptr && writer_.SetLogFile(path); });
}

// Once it is not empty it never changes, so callers may keep the text.
const char* CLogManager::GetLogFolder() {
  const LogLock lock;
  Attempt([this] {
    if (!log_folder_.empty()) return;
    const std::string path = writer_.file().path();
    log_folder_ = path.substr(0, NameStart(path));
  });
  return log_folder_.empty() ? "" : log_folder_.c_str();
}

const std::string& CLogManager::ThreadName() {
  if (const std::string* name = thread_names_.Find()) return *name;
  return thread_names_.FindOrMake() = "TH_" + std::to_string(named_threads_++);
}

void CLogManager::SetThreadName(const char* name) {
  char cut[260] = "";
  strcpy_r(cut, sizeof cut, name);
  if (thread_names_.Find() == nullptr) ++named_threads_;
  thread_names_.FindOrMake() = cut;
}

}  // namespace qel::diagnostics

using qel::diagnostics::g_process_manager;
using qel::diagnostics::LogLock;

void CreateLogMan(ILogMan** manager) {
  if (manager != nullptr) *manager = qel::diagnostics::CLogManager::Obtain();
}

void ReleaseLogMan() {
  ILogMan* manager = nullptr;
  {
    const LogLock lock;
    manager = g_process_manager;
  }
  if (manager != nullptr) manager->Release();
}

void CleanUpLogManager(void* manager) {
  const LogLock lock;
  if (manager == g_process_manager) g_process_manager = nullptr;
}
