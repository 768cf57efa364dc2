// The company's and the application's names, and the user's and the machine's folders.
#include <qeldiag/files/folders.h>

#include <array>
#include <mutex>

#include "diagnostics/errors/api_log_scope.h"
#include "files/folders/folders.h"
#include "files/folders/getter.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "platform/path.h"
#include "platform/special_folders.h"

namespace qel {
namespace {

using platform::Folder;
using platform::JoinPath;

class Name {
 public:
  using Text = std::array<char, 64>;

  constexpr explicit Name(Text initial) : initial_(initial), text_(initial) {}

  Text Get() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

  void Set(const char* name) {
    Text text = initial_;
    if (name != nullptr && *name != '\0') strcpy_r(text.data(), text.size(), name);
    const std::lock_guard lock(mutex_);
    text_ = text;
  }

 private:
  const Text initial_;
  std::mutex mutex_;
  Text text_;
};

constinit Immortal<Name> g_company(Name::Text{"Quorvane"});
constinit Immortal<Name> g_application(Name::Text{"MKIT22"});

void CreateLevel(const std::string& path, bool for_all_users) {
  const CApiLogScope trace("CreateDirectoryW4Users", kKernelModule);
  trace.Enter("idx=%s, forUsers=%i", path.c_str(), int{for_all_users});
  if (!platform::MakeFolder(path).ok()) return;
  trace.Print(LL_TRACE, "fU");
  if (!for_all_users) return;
  const bool opened = platform::OpenToAllUsers(path).ok();
  if (opened) trace.Print(LL_TRACE, "succ");
  trace.Return(static_cast<QELERR>(opened));
}

std::optional<std::string> WithLevels(Folder folder, std::string_view company,
                                      std::string_view application) {
  const platform::Result<std::string> root = platform::SpecialFolder(folder);
  if (!root.ok()) return std::nullopt;
  std::string path = JoinPath(*root, "");
  for (const std::string_view level : {company, application}) {
    path.append(level) += '\\';
    if (!platform::Exists(path)) CreateLevel(path, folder == Folder::kAllUsersData);
  }
  return path;
}

template <Folder folder>
std::optional<std::string> ApplicationFolder() {
  return WithLevels(folder, CompanyName(), ApplicationName());
}

std::optional<std::string> FixedDataFolder() {
  return WithLevels(Folder::kAllUsersData, "Quorvane", "MKIT22-data");
}

template <Folder folder>
std::optional<std::string> PlainFolder() {
  const platform::Result<std::string> path = platform::SpecialFolder(folder);
  if (!path.ok()) return std::nullopt;
  return folder == Folder::kSystem ? *path : JoinPath(*path, "");
}

}  // namespace

std::string CompanyName() { return g_company->Get().data(); }

std::string ApplicationName() { return g_application->Get().data(); }

}  // namespace qel

using qel::ApplicationFolder;
using qel::GetFolder;
using qel::PlainFolder;
using qel::platform::Folder;

QELERR RmGetCompanyName(char* name, int size) {
  strcpy_r(name, size, qel::g_company->Get().data());
  return QEL_OK;
}

QELERR RmGetAppName(char* name, int size) {
  strcpy_r(name, size, qel::g_application->Get().data());
  return QEL_OK;
}

void RmSetCompanyName(const char* name) { qel::g_company->Set(name); }

void RmSetAppName(const char* name) { qel::g_application->Set(name); }

QELERR RmGetProfilePathW(char16_t* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kProfile>);
}

QELERR RmGetProfilePath(char* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kProfile>);
}

QELERR RmGetUserRoamingAppPathW(char16_t* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kRoamingData>);
}

QELERR RmGetUserRoamingAppPath(char* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kRoamingData>);
}

QELERR RmGetUserAppPathW(char16_t* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kLocalData>);
}

QELERR RmGetUserAppPath(char* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kLocalData>);
}

QELERR RmGetAllUserAppPathW(char16_t* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kAllUsersData>);
}

QELERR RmGetAllUserAppPath(char* path, int size) {
  return GetFolder(path, size, ApplicationFolder<Folder::kAllUsersData>);
}

QELERR RmGetVelmorAllUserAppPathW(char16_t* path, int size) {
  return GetFolder(path, size, qel::FixedDataFolder);
}

QELERR RmGetVelmorAllUserAppPath(char* path, int size) {
  GetFolder(path, size, qel::FixedDataFolder);
  return QEL_OK;
}

QELERR RmGetMyDocumentsPathW(char16_t* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kDocuments>);
}

QELERR RmGetMyDocumentsPath(char* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kDocuments>);
}

QELERR RmGetMyPicturesPathW(char16_t* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kPictures>);
}

QELERR RmGetMyPicturesPath(char* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kPictures>);
}

QELERR RmGetWinSysPathW(char16_t* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kSystem>);
}

QELERR RmGetWinSysPath(char* path, int size) {
  return GetFolder(path, size, PlainFolder<Folder::kSystem>);
}
