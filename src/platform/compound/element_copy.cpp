#include "platform/compound/element_copy.h"

#include <utility>
#include <vector>

#include "platform/compound/element_stream.h"

namespace qel::platform::compound {
namespace {

struct Job {
  OpenElement source;
  OpenElement target;
};

// Only inside Inspect or Change of either element.
bool IsWithin(const Volume& volume, const OpenElement& element, const OpenElement& ancestor) {
  return element.SharesVolumeWith(ancestor) &&
         volume.directory().IsWithin(element.id(), ancestor.id());
}

std::vector<OpenElement> OpenChildren(const OpenElement& storage) {
  return storage.Inspect([&](const Volume& volume) {
    std::vector<OpenElement> children;
    for (const EntryId id : volume.directory().Children(storage.id()))
      children.push_back(storage.Relative(id, false));
    return children;
  });
}

// The element of `storage` that receives the copy of `model`. The storage from which the whole copy
// is made, `origin`, must not be changed by it.
OpenElement Counterpart(const Entry& model, const OpenElement& storage, const OpenElement& origin) {
  return storage.Change([&](Volume& volume) {
    const EntryId id = volume.directory().Find(storage.id(), model.name());
    if (id != kNoEntry) {
      OpenElement namesake = storage.Relative(id, true);
      Require(!IsWithin(volume, origin, namesake), STG_E_ACCESSDENIED);
      if (model.type == EntryType::kStorage && volume.directory()[id].type == model.type)
        return namesake;
      volume.Destroy(id);
    }
    return storage.Relative(volume.Add(storage.id(), model.name(), model.type), true);
  });
}

void CopyBytes(const Job& job) {
  const StreamPtr target = MakeElementStream(job.target);
  RequireSuccess(MakeElementStream(job.source)->CopyTo(target.get(), UINT64_MAX, nullptr, nullptr));
}

}  // namespace

void CopyElements(const OpenElement& source, const OpenElement& target) {
  target.Inspect([&](const Volume& volume) {
    Require(!IsWithin(volume, target, source), STG_E_ACCESSDENIED);
  });
  // A file may nest its storages deeper than the stack could follow.
  for (std::vector<Job> jobs = {{source, target}}; !jobs.empty();) {
    const Job job = std::move(jobs.back());
    jobs.pop_back();
    const Entry entry = job.source.ReadEntry();
    job.target.Change([&](Volume& volume) { volume.CopyClass(job.target.id(), entry); });
    for (const OpenElement& child : OpenChildren(job.source)) {
      const Entry model = child.ReadEntry();
      Job next = {child, Counterpart(model, job.target, source)};
      // A stream is filled at once, so that a failure costs no other that it would replace.
      if (model.type == EntryType::kStream) {
        CopyBytes(next);
      } else {
        jobs.push_back(std::move(next));
      }
    }
  }
}

void CopyAsNewElement(const OpenElement& source, const OpenElement& storage,
                      std::u16string_view name) {
  const EntryType type = source.ReadEntry().type;
  const OpenElement copy = storage.Change(
      [&](Volume& volume) { return storage.Relative(volume.Add(storage.id(), name, type), true); });
  const HRESULT result = Attempt([&] {
    if (type == EntryType::kStream) {
      CopyBytes({source, copy});
    } else {
      CopyElements(source, copy);
    }
    copy.Commit(Durability::kSystem);
  });
  if (result < 0) copy.Change([&](Volume& volume) { volume.Destroy(copy.id()); });
  RequireSuccess(result);
}

}  // namespace qel::platform::compound
