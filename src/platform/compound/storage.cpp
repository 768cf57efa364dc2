/*
 * Turns each call on a storage into work on the volume behind it, and the outcome into a Status or
 * Result. Inside, a step that cannot go on throws a Failure, and StatusOf and ResultOf form the
 * boundary where it becomes a code. Lookups run within Inspect and modifications within Change,
 * both of which hand the volume to a callback; the element opened there is then wrapped as a
 * Storage or a stream.
 */
#include "platform/compound/storage.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/compound/element_copy.h"
#include "platform/compound/element_name.h"

namespace qel::platform::compound {
namespace {

Status StatusOf(auto operation) { return Status(Attempt(operation)); }

template <class Operation, class T = std::invoke_result_t<Operation>>
Result<T> ResultOf(Operation operation) {
  // Storage has no default constructor, so the value starts out absent. It stays so when the
  // operation throws, and the status then tells why.
  std::optional<T> value;
  const Status status = StatusOf([&] { value.emplace(operation()); });
  if (!value) return status;
  return std::move(*value);
}

void RequireValidName(std::u16string_view name) { Require(IsValidName(name), STG_E_INVALIDNAME); }

// Each opener keeps the layout in memory, so none can bear a second writer.
void RequireNoOtherWriter(Share share) {
  Require(share == Share::kDenyWrite || share == Share::kExclusive, STG_E_INVALIDFLAG);
}

// An invalid name that another program has stored is still found.
EntryId Locate(const Volume& volume, const OpenElement& storage, std::u16string_view name) {
  const EntryId id = volume.directory().Find(storage.id(), name);
  if (id != kNoEntry) return id;
  // Only a name that was not found gets here, so this check merely chooses between the two errors.
  RequireValidName(name);
  throw Failure{STG_E_FILENOTFOUND};
}

Element Describe(const Entry& entry) {
  // The name gets a string of its own, so the Element does not depend on later changes to the
  // directory.
  return {std::u16string(entry.name()), entry.type == EntryType::kStorage};
}

OpenElement OpenChild(const OpenElement& storage, std::u16string_view name, Access access,
                      std::optional<EntryType> type = std::nullopt) {
  const bool writable = access != Access::kRead;
  // Tested before the lookup: asking for write access through a read-only storage gives
  // STG_E_ACCESSDENIED even if the name does not exist.
  Require(storage.writable() || !writable, STG_E_ACCESSDENIED);
  return storage.Inspect([&](const Volume& volume) {
    const EntryId id = Locate(volume, storage, name);
    Require(!type || volume.directory()[id].type == *type, STG_E_FILENOTFOUND);
    return storage.Relative(id, writable);
  });
}

OpenElement CreateChild(const OpenElement& storage, std::u16string_view name, EntryType type) {
  // Must come before the namesake is destroyed, or a refused name could cost an existing element.
  RequireValidName(name);
  return storage.Change([&](Volume& volume) {
    const EntryId namesake = volume.directory().Find(storage.id(), name);
    // Volume::Add refuses a name that is taken, so the old element has to go first, whichever kind
    // it is.
    if (namesake != kNoEntry) volume.Destroy(namesake);
    return storage.Relative(volume.Add(storage.id(), name, type), true);
  });
}

}  // namespace

Result<bool> IsCompoundFile(std::string_view path) {
  return ResultOf([&] { return SectorFile::HasSignature(path); });
}

Result<Storage> Storage::OpenFile(std::string_view path, Access access, Share share) {
  return ResultOf([&] {
    RequireNoOtherWriter(share);
    return Storage({Volume::Open(path, access, share), access});
  });
}

Result<Storage> Storage::CreateFile(std::string_view path, Share share) {
  return ResultOf([&] {
    // Tested before Volume::Create, which replaces an existing file.
    RequireNoOtherWriter(share);
    return Storage({Volume::Create(path, share), Access::kReadWrite});
  });
}

Result<FileIdentity> Storage::Identity() const {
  return ResultOf([&] {
    return element_.Inspect([](const Volume& volume) { return volume.file().Identity(); });
  });
}

Result<Storage> Storage::OpenStorage(std::u16string_view name, Access access) const {
  return ResultOf([&] { return Storage(OpenChild(element_, name, access, EntryType::kStorage)); });
}

Result<StreamPtr> Storage::OpenStream(std::u16string_view name, Access access) const {
  return ResultOf(
      [&] { return MakeElementStream(OpenChild(element_, name, access, EntryType::kStream)); });
}

Result<Storage> Storage::CreateStorage(std::u16string_view name) const {
  return ResultOf([&] { return Storage(CreateChild(element_, name, EntryType::kStorage)); });
}

Result<StreamPtr> Storage::CreateStream(std::u16string_view name) const {
  return ResultOf(
      [&] { return MakeElementStream(CreateChild(element_, name, EntryType::kStream)); });
}

Result<std::vector<Element>> Storage::List() const {
  return ResultOf([&] {
    return element_.Inspect([&](const Volume& volume) {
      std::vector<Element> elements;
      for (const EntryId id : volume.directory().Children(element_.id()))
        elements.push_back(Describe(volume.directory()[id]));
      return elements;
    });
  });
}

Result<Element> Storage::Find(std::u16string_view name) const {
  // No type is given, so storages and streams are both found.
  return ResultOf([&] { return Describe(OpenChild(element_, name, Access::kRead).ReadEntry()); });
}

Status Storage::Destroy(std::u16string_view name) const {
  return StatusOf([&] {
    element_.Change([&](Volume& volume) { volume.Destroy(Locate(volume, element_, name)); });
  });
}

Status Storage::Rename(std::u16string_view name, std::u16string_view new_name) const {
  // Source and target share a volume here, so the entry is relinked and no stream is copied.
  // Volume::Move lets "a" become "A", but renaming "a" to "a" gives STG_E_FILEALREADYEXISTS.
  return MoveElement(name, *this, new_name);
}

Status Storage::MoveElement(std::u16string_view name, const Storage& target,
                            std::u16string_view new_name) const {
  return StatusOf([&] {
    RequireValidName(new_name);
    // Write access is asked for because the element will leave this storage. A read-only source
    // thus fails before the target is touched.
    const OpenElement source = OpenChild(element_, name, Access::kReadWrite);
    if (source.SharesVolumeWith(target.element_)) {
      return target.element_.Change([&](Volume& volume) {
        // The element was opened in an earlier step and may have been destroyed since, so this is
        // asked again before its id is used.
        source.RequireAlive();
        volume.Move(source.id(), target.element_.id(), new_name);
      });
    }
    // The copy is committed first, so at no moment is the element in neither file.
    CopyAsNewElement(source, target.element_, new_name);
    // Goes by id and not by name, so a rename during the copy does not matter.
    source.Change([&](Volume& volume) { volume.Destroy(source.id()); });
  });
}

Status Storage::CopyElement(std::u16string_view name, const Storage& target,
                            std::u16string_view new_name) const {
  return StatusOf([&] {
    RequireValidName(new_name);
    CopyAsNewElement(OpenChild(element_, name, Access::kRead), target.element_, new_name);
  });
}

Status Storage::CopyTo(const Storage& target) const {
  return StatusOf([&] { CopyElements(element_, target.element_); });
}

Status Storage::Flush() const {
  // If nothing has changed since the last commit, Volume::Commit has nothing to do at this
  // durability.
  return StatusOf([&] { element_.Commit(Durability::kSystem); });
}

Status Storage::Commit() const {
  // Here Volume::Commit syncs the file even without new changes, since an earlier Flush may not
  // have waited for the medium.
  return StatusOf([&] { element_.Commit(Durability::kMedium); });
}

}  // namespace qel::platform::compound
