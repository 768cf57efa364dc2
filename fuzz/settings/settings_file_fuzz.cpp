#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/settings/collections.h>
#include <qeldiag/settings/tree.h>
#include <qeldiag/settings/values.h>

#include <string>

#include "settings/tree.h"
#include "support/fuzz_target.h"

namespace {

// The loader's own limit takes too long to reach.
int LoadWithinSmallLimit(CStsTreeNode& root, const std::string& name) {
  size_t bytes = size_t{1} << 19;
  const qel::settings::GrowthLimit limit(bytes);
  return root.LoadSubtree(name.c_str(), nullptr);
}

}  // namespace

QEL_FUZZ_TARGET(settings_file) {
  RmInitSettingsCollection();
  kQelResetErrors();
  {
    CStsTreeNode root("");
    root.AddChildNode("a.int", CreateIntSettingData(USER, 1));
    root.AddChildNode("a.set", CreateIntArraySettingData(USER, 3, nullptr, true, nullptr, false));
    root.AddChildNode("a.late", CreateDoubleSettingData(USER | STAYINPENDING, 1));
    root.AddChildNode("a.link", CreateStringSettingData(USER | SLINK, "a", &root));
    root.AddChildNode("link", CreateStringSettingData(USER | SLINK | GLOBAL, "a", &root));

    const std::string name = "*" + std::to_string(reinterpret_cast<uintptr_t>(input.data())) + "," +
                             std::to_string(input.size());
    const int result = input.empty() ? 1 : LoadWithinSmallLimit(root, name);
    const QELERR error = GetRmTLSData()->error.last;
    QEL_FUZZ_CHECK(result == 1 || error == STSMN_INVALIDFILE_ERR || input.starts_with(";FULL"));

    QEL_FUZZ_CHECK(root.SaveSubtree(nullptr, /*full=*/true, /*append=*/false) == 1);
    root.CopyValues(0, RmCreateSettingsCollection(0), /*recursive=*/true);
    root.DeleteAllChildren(/*force=*/true);
  }
  RmQuitSettingsCollection();
}
