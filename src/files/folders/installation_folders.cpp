// Where the program, the library and the toolkit's data lie, and what a host says about that.
#include <qeldiag/files/folders.h>

#include <mutex>
#include <vector>

#include "files/folders/folders.h"
#include "files/folders/getter.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "runtime/log_line.h"

namespace qel {
namespace {

using MaybePath = std::optional<std::string>;

class KeptPath {
 public:
  // The search runs unlocked, since it logs; a path that was set meanwhile wins.
  MaybePath GetOrFind(MaybePath (*find)()) {
    std::unique_lock lock(mutex_);
    if (path_) return path_;
    lock.unlock();
    MaybePath found = find();
    lock.lock();
    if (!path_) path_ = std::move(found);
    return path_;
  }

  // Returns the kept text, which stays the old one when there is no memory for the new.
  const char* Set(const char* path) {
    const std::lock_guard lock(mutex_);
    try {
      path_ = std::string(path != nullptr ? path : "");
    } catch (const std::bad_alloc&) {
      if (!path_) return "";
    }
    return path_->c_str();
  }

 private:
  std::mutex mutex_;
  MaybePath path_;
};

constinit Immortal<KeptPath> g_library_folder;
constinit Immortal<KeptPath> g_data_folder;
constinit Immortal<KeptPath> g_sandbox_temp;
constinit Immortal<KeptPath> g_sandbox_home;

MaybePath FolderOf(const platform::Result<std::string>& file, LogFormat found, LogFormat missing) {
  if (!file.ok()) {
    LogError(kKernelModule, missing);
    return std::nullopt;
  }
  std::string folder(platform::FolderPart(*file));
  LogTrace(kKernelModule, found, folder.c_str());
  return folder;
}

MaybePath ExecutableFolder() {
  return FolderOf(platform::ExecutablePath(), "Exe path: %s", "Could not learn exe filename!");
}

MaybePath LibraryFolder() {
  return g_library_folder->GetOrFind([] {
    return FolderOf(platform::LibraryPath(), "Library path: %s",
                    "Could not learn module filename!");
  });
}

// Empty for the root, and for an empty text.
std::string ParentOf(std::string_view folder) {
  const std::string_view parent = platform::FolderPart(platform::WithoutFinalSeparators(folder));
  return std::string(parent.size() < folder.size() ? parent : "");
}

std::vector<std::string> DataFolderCandidates(const std::string& library) {
  std::vector<std::string> candidates = {library};
  for (const std::string& base : {ParentOf(library), library, ParentOf(ParentOf(library))}) {
    if (!base.empty()) candidates.push_back(base + "Data\\");
  }
  return candidates;
}

std::string SearchAround(const std::string& library) {
  for (const char* marker : {"ErrMsg.txz", "charsettable.chr"}) {
    for (const std::string& candidate : DataFolderCandidates(library)) {
      const std::string file = candidate + marker;
      const bool exists = platform::Exists(file);
      LogTrace(kKernelModule, "Testing %s: %d", file.c_str(), int{exists});
      if (exists) return candidate;
    }
  }
  LogError(kKernelModule, "FindDataFolder fails, using library path as a backup");
  return library;
}

MaybePath FindDataFolder() {
  const MaybePath library = LibraryFolder();
  if (!library) {
    LogError(kKernelModule, "Could not learn library path, so data path cannot be found!");
    return std::nullopt;
  }
  std::string folder = SearchAround(*library);
  LogTrace(kKernelModule, "Data path: %s", folder.c_str());
  return folder;
}

MaybePath DataFolder() { return g_data_folder->GetOrFind(FindDataFolder); }

}  // namespace
}  // namespace qel

using qel::GetFolder;

QELERR RmGetDllPathW(char16_t* path, int size) {
  return path != nullptr ? GetFolder(path, size, qel::LibraryFolder) : API_PARAMETER_ERR;
}

QELERR RmGetDllPath(char* path, int size) {
  return path != nullptr ? GetFolder(path, size, qel::LibraryFolder) : API_PARAMETER_ERR;
}

void RmSetLibraryPath(const char*) {}

QELERR RmGetExePathW(char16_t* path, int size) {
  return GetFolder(path, size, qel::ExecutableFolder);
}

QELERR RmGetExePath(char* path, int size) { return GetFolder(path, size, qel::ExecutableFolder); }

QELERR RmGetDataPathW(char16_t* path, int size) { return GetFolder(path, size, qel::DataFolder); }

QELERR RmGetDataPath(char* path, int size) { return GetFolder(path, size, qel::DataFolder); }

void RmSetDataPath(const char* path) {
  qel::g_data_folder->Set(path != nullptr && *path != '\0' ? path : ".\\");
}

const char* RmSetSandboxTempPath(const char* path) { return qel::g_sandbox_temp->Set(path); }

const char* RmSetSandboxHomePath(const char* path) {
  const char* const kept = qel::g_sandbox_home->Set(path);
  qel::g_QelDiagPathChanged = true;
  return kept;
}
