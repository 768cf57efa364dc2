#include "settings/library_settings.h"

#include <qeldiag/files/folders.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/settings/tree.h>

#include <mutex>

#include "platform/file.h"
#include "runtime/text/convert.h"
#include "settings/tree.h"

namespace qel::settings {
namespace {

// For an object that is made at start-up and never destroyed, but whose address is a constant.
template <class T>
union Room {
  constexpr Room() : unmade() {}
  constexpr ~Room() {}

  char unmade;
  T object;
};
constinit Room<CEnumType> g_bool_type;

std::string ErrorFilePath() {
  const CUStringSettingData* setting = sts_dumpErrorFileW.operator->();
  // A copy, for another thread may be changing the setting.
  const Value value = setting != nullptr ? State::Of(*setting).ReadValue() : Value();
  const std::u16string name(TextOf<char16_t>(value));

  char16_t path[1024];
  if (name == kDefaultErrorFile) {
    // Without a temporary folder of our own the record is not kept.
    if (RmGetSysTempW(path, std::size(path)) != QEL_OK) return {};
    wcscat_r(path, std::size(path), name.c_str());
  } else {
    wcscpy_r(path, std::size(path), name.c_str());
  }
  return ToUtf8(path);
}

void Append(const std::string& path, std::string_view line) {
  // The file denies other writers, and our own threads must not lose their lines to that.
  static constinit std::mutex mutex;
  const std::lock_guard lock(mutex);
  auto file = platform::File::Open(path, {.access = platform::Access::kWrite,
                                          .disposition = platform::Disposition::kOpenAlways,
                                          .share = platform::Share::kDenyWrite,
                                          .append = true});
  if (file.ok()) (void)file->Write(line);
}

}  // namespace

void StsManInitGlobals() {
  [[maybe_unused]] static const bool made = [] {
    std::construct_at(&g_bool_type.object, BoolNameToValue, "FALSE", 0, "TRUE", 1, nullptr);
    StsManRoot = new CStsTreeNode("");
    return true;
  }();
}

Tree::Node& Tree::Root() {
  StsManInitGlobals();
  return *StsManRoot;
}

void AppendToErrorFile(std::string_view line) {
  // Finding the path may itself record an error, or call a failure callback that does.
  static constinit thread_local bool appending = false;
  if (!sts_dumpError || appending) return;
  appending = true;
  Silently([&] {
    if (const std::string path = ErrorFilePath(); !path.empty()) Append(path, line);
  });
  appending = false;
}

}  // namespace qel::settings

constinit CEnumType& et_BOOL = qel::settings::g_bool_type.object;
constinit CStsTreeNode* StsManRoot = nullptr;
