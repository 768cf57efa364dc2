#include <qeldiag/files/folders.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "files/folders/folders.h"
#include "files/folders/getter.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "runtime/log_line.h"

namespace qel {
namespace {

// A folder that was given out, and the folder that its path led to then.
struct MadeFolder {
  std::string path;
  std::optional<platform::FileIdentity> identity;
};

struct ProcessTemp {
  std::atomic<uint32_t> owner = 0;  // The process that made the folders.
  std::mutex mutex;
  MadeFolder latest;
  // Those that it gave out before `latest`. The system's folder moves only from one that others may
  // change now, where a path may lead to another folder since: each goes at exit only while its
  // path leads to the one that was made.
  std::vector<MadeFolder> earlier;
};

ProcessTemp& TheProcessTemp() {
  static Immortal<ProcessTemp> process_temp;
  return *process_temp;
}

// Never the root in the end, where everyone's files would meet.
std::optional<std::string> FindSystemTempFolder() {
  const platform::Result<std::string> own = platform::SpecialFolder(platform::Folder::kTemporary);
  if (own.ok()) return platform::JoinPath(*own, "");
  for (const char* variable : {"TEMP", "TMP"}) {
    std::string path = platform::EnvironmentValue(variable).value_or("");
    if (path.empty()) continue;
    if (!path.ends_with(':') && !path.ends_with('\\')) path += '\\';
    return path;
  }
  return std::nullopt;
}

std::string ProcessFolderName(uint32_t process_id) {
  constexpr size_t kLeastDigits = 6;
  const std::string digits = std::to_string(process_id);
  return std::string(kLeastDigits - std::min(digits.size(), kLeastDigits), '0') + digits;
}

// The folder's path, whether or not it could be made; none without a temporary folder to hold it.
std::optional<std::string> MakeProcessTemp() {
  const uint32_t process_id = platform::CurrentProcessId();
  std::optional<std::string> system_temp = SystemTempFolder();
  if (!system_temp) return std::nullopt;
  std::string path = std::move(*system_temp);
  for (const std::string& level :
       {CompanyName(), ApplicationName(), ProcessFolderName(process_id)}) {
    path.append(level) += '\\';
    (void)platform::MakeFolder(path);
  }
  // $TEMP may be relative, and the current folder another one at exit.
  std::string full_path = platform::FullPath(path).value_or("");
  const platform::Result<platform::FileStatus> made = platform::GetStatus(full_path);
  std::optional<platform::FileIdentity> identity;
  if (made.ok() && made->is_folder) identity = made->identity;
  ProcessTemp& temp = TheProcessTemp();
  const std::lock_guard lock(temp.mutex);
  // A forked child has folders of its own.
  if (temp.owner != process_id) temp.earlier.clear();
  const bool moved =
      temp.owner == process_id && !temp.latest.path.empty() && temp.latest.path != full_path;
  if (moved) {
    // A path that comes back may lead to a folder made afresh.
    std::erase_if(temp.earlier,
                  [&](const MadeFolder& left) { return left.path == temp.latest.path; });
    temp.earlier.push_back(std::move(temp.latest));
  }
  temp.latest = {std::move(full_path), identity};
  temp.owner = process_id;
  return path;
}

}  // namespace

std::optional<std::string> SystemTempFolder() {
  std::optional<std::string> path = FindSystemTempFolder();
  if (path) {
    LogTrace(kKernelModule, "QelDiag temp path: %s", path->c_str());
  } else {
    LogError(kKernelModule, "No temporary folder that others cannot change");
  }
  return path;
}

void RemoveProcessTemp() noexcept {
  ProcessTemp& temp = TheProcessTemp();
  // Asked before locking: a child may have inherited the mutex locked.
  if (temp.owner != platform::CurrentProcessId()) return;
  std::unique_lock lock(temp.mutex);
  std::vector<MadeFolder> folders = std::exchange(temp.earlier, {});
  MadeFolder latest = std::exchange(temp.latest, {});
  lock.unlock();
  try {
    folders.push_back(std::move(latest));
    for (const MadeFolder& folder : folders) {
      if (folder.identity) DiscardFolder(folder.path, *folder.identity);
    }
  } catch (const std::bad_alloc&) {
    // The folders stay, as they do after a crash.
  }
}

}  // namespace qel

using qel::GetFolder;

QELERR RmGetSysTempW(char16_t* path, int size) {
  return GetFolder(path, size, qel::SystemTempFolder);
}

QELERR RmGetSysTemp(char* path, int size) { return GetFolder(path, size, qel::SystemTempFolder); }

QELERR RmGetProcessTempW(char16_t* path, int size) {
  bool exists = false;
  const QELERR result = GetFolder(path, size, [&] {
    std::optional<std::string> folder = qel::MakeProcessTemp();
    exists = folder && qel::platform::IsFolder(*folder);
    return folder;
  });
  return (result == QEL_OK && !exists) || result == API_ERROR_ERR ? FILE_NOTFOUND_ERR : result;
}

QELERR RmGetProcessTemp(char* path, int size) {
  const QELERR result = GetFolder(path, size, qel::MakeProcessTemp);
  return result == API_ERROR_ERR ? FILE_NOTFOUND_ERR : result;
}
