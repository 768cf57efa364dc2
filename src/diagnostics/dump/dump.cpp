#include "diagnostics/dump/dump.h"

#include "diagnostics/component.h"
#include "diagnostics/data_folder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {

HRESULT CDump::QueryInterface(const GUID& iid, void** object) {
  if (iid == IID_IObjDump) return HandOut<IObjDump>(this, object);
  return HandOut<IGrDump>(iid == IID_IGrDump || iid == IID_IUnknown ? this : nullptr, object);
}

uint32_t CDump::Release() {
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT CDump::Save() {
  return Attempt([this] {
    if (has_root()) return SaveDumpFile('o', RenderObjects(definition_.format));
    return has_items() && SaveDumpFile('g', RenderItems());
  });
}

bool CDump::SaveDumpFile(char kind, const std::string& content) const {
  const platform::WallClock now = platform::ToWallClock(platform::CalendarNow());
  const std::string path = std::string(platform::FolderPart(DataFolder())) + definition_.name +
                           Format("_%02d%02d%02d_%c.dat", now.hour, now.minute, now.second, kind);
  platform::Result<platform::File> file = platform::File::Open(
      path,
      {.access = platform::Access::kWrite, .disposition = platform::Disposition::kCreateAlways});
  return file.ok() && file->Write(content).ok() && file->Close().ok();
}

}  // namespace qel::diagnostics
