/*
 * Opens and manages storages and streams inside compound files. Compound splits a path into names,
 * finds a root that is already open or opens one, walks down to the parent storage and lets it
 * open the last name. The resulting elements pass their work to the platform's storage and stream
 * objects and raise failures as _FM_ERROR codes, except refused locks, which are only logged. Each
 * Place holds on to the root, so the file stays open, and a shared root can be found, while an
 * element with a Place exists.
 */
#include "filemanager/backends/compound.h"

#include <algorithm>
#include <map>

#include "filemanager/backends/plain.h"
#include "filemanager/trace.h"
#include "platform/ascii_case.h"
#include "platform/compound/storage.h"
#include "platform/file_system.h"
#include "platform/immortal.h"
#include "runtime/text/convert.h"

namespace qel::fm {
namespace {

using platform::Access;
using platform::compound::Storage;
using platform::compound::StreamPtr;
using Text = std::u16string_view;

// Meant for failures: both callers rule out S_OK first, which would otherwise give FILE_IO_ERR
// like any code not listed.
_FM_ERROR MapStorageError(HRESULT result) {
  static constexpr std::pair<HRESULT, _FM_ERROR> kCodes[] = {
      {STG_E_INVALIDFUNCTION, FILE_INVALIDFUNCTION_ERR},
      {STG_E_FILENOTFOUND, FILE_NOTFOUND_ERR},
      {STG_E_ACCESSDENIED, FILE_ACCESS_ERR},
      {STG_E_INSUFFICIENTMEMORY, FILE_MEM_ERR},
      {STG_E_INVALIDPOINTER, FILE_INVALIDPOINTER_ERR},
      {STG_E_SHAREVIOLATION, FILE_SHARE_ERR},
      {STG_E_LOCKVIOLATION, FILE_LOCKVIOLATION_ERR},
      {STG_E_FILEALREADYEXISTS, FILE_ALREADYEXIST_ERR},
      {STG_E_INVALIDPARAMETER, FILE_INVALIDPARAMETER_ERR},
      {STG_E_MEDIUMFULL, FILE_DISKFULL_ERR},
      {STG_E_INVALIDNAME, FILE_SYNTAX_ERR},
      {STG_E_INVALIDFLAG, FILE_INVALIDFLAG_ERR},
  };
  for (const auto& [storage_error, code] : kCodes) {
    if (storage_error == result) return code;
  }
  return FILE_IO_ERR;
}

void Check(HRESULT result, SourcePosition where = SourcePosition::Here()) {
  // Stricter than CheckCommit: a success code other than S_OK raises as well.
  if (result != S_OK) Raise(MapStorageError(result), where);
}

template <class T>
T ValueOf(platform::Result<T> result, SourcePosition where = SourcePosition::Here()) {
  // The value may be taken out only after the check. `where` is handed on, so that the error names
  // the place that called ValueOf.
  Check(result.error(), where);
  return std::move(*result);
}

void CheckCommit(HRESULT result) {
  // Negative results are failures, so other success codes pass. Each failure but a full medium
  // becomes FILE_IO_ERR.
  Require(result >= 0, result == STG_E_MEDIUMFULL ? FILE_DISKFULL_ERR : FILE_IO_ERR);
}

Access AccessOf(uint32_t mode) {
  return HasAny(mode, kWriting) ? Access::kReadWrite : Access::kRead;
}

// Root storages. A file cannot be opened twice for writing, so its openers share one.

using Root = std::shared_ptr<const Storage>;
using SharedRoots = std::map<platform::FileIdentity, std::weak_ptr<const Storage>>;

// Holds weak references, so an entry does not keep its file open. No lock is taken here, so calls
// that reach the map must not overlap.
SharedRoots& AllSharedRoots() {
  static Immortal<SharedRoots> roots;
  return *roots;
}

// Searched by the file's identity, so different paths to one file find the same root. A missing
// file, an unknown one and a root already gone all give null.
Root FindSharedRoot(const std::string& file) {
  const auto status = platform::GetStatus(file);
  if (!status.ok()) return nullptr;
  const auto place = AllSharedRoots().find(status->identity);
  return place == AllSharedRoots().end() ? nullptr : place->second.lock();
}

void ShareRoot(const Root& root) {
  // Roots that are gone are cleared on each addition, which keeps the map from growing with every
  // file ever opened.
  std::erase_if(AllSharedRoots(), [](const auto& entry) { return entry.second.expired(); });
  AllSharedRoots()[ValueOf(root->Identity())] = root;
}

Root OpenRoot(const Path& path, uint32_t mode, bool create, bool share) {
  const std::string file = ToUtf8(path.file());
  // A shared root is returned as it was opened; `mode` then has no effect on its access or denial.
  if (Root shared = create ? nullptr : FindSharedRoot(file)) return shared;
  const platform::Share denial =
      HasAny(mode, FM_SHARE_DENY_WRITE) ? platform::Share::kDenyWrite : platform::Share::kExclusive;
  Root root =
      std::make_shared<Storage>(ValueOf(create ? Storage::CreateFile(file, denial)
                                               : Storage::OpenFile(file, AccessOf(mode), denial)));
  // Exists and Remove pass false, so the roots they open for a moment are not offered to others.
  if (share) ShareRoot(root);
  return root;
}

// Wildcards

// A star ends the comparison, whatever follows it.
bool MatchesPart(Text name, Text pattern) {
  const size_t star = pattern.find('*');
  // "re*x" matches "report": both are cut to "re". A name shorter than the part before the star
  // fails, because the lengths differ.
  if (star != Text::npos) name = name.substr(0, star);
  return std::ranges::equal(name, pattern.substr(0, star), [](char16_t c, char16_t wanted) {
    return wanted == '?' || ToAsciiUpper(c) == ToAsciiUpper(wanted);
  });
}

// What precedes the first dot and what follows it are matched apart.
bool MatchWildcardName(Text name, Text pattern) {
  // "a.b.c" is matched as "a" and "b.c".
  const size_t name_dot = name.find('.');
  const size_t pattern_dot = pattern.find('.');
  const Text pattern_base = pattern.substr(0, pattern_dot);
  const auto after = [](Text text, size_t dot) {
    return dot == Text::npos ? Text() : text.substr(dot + 1);
  };
  // If only one side has a dot, the pattern's base needs a star: "*.*" matches "ab", but "ab.*"
  // does not.
  const bool dots_agree = (name_dot == Text::npos) == (pattern_dot == Text::npos);
  return (dots_agree || pattern_base.find('*') != Text::npos) &&
         MatchesPart(name.substr(0, name_dot), pattern_base) &&
         MatchesPart(after(name, name_dot), after(pattern, pattern_dot));
}

// Elements

// A storage, and what keeps its file's root within reach of other openers.
struct Place {
  std::optional<platform::compound::Element> Find(Text name) const {
    auto found = storage.Find(name);
    // Only these two mean that nothing is there. Other failures raise, so that they are not taken
    // for a missing element.
    if (found.error() == STG_E_FILENOTFOUND || found.error() == STG_E_INVALIDNAME) return {};
    return ValueOf(std::move(found));
  }

  Place Enter(Text name, uint32_t mode, bool create) const {
    Trace("pIStorage != 0");
    // The new place shares this one's root, which therefore outlives each storage below it.
    return {root, ValueOf(create ? storage.CreateStorage(name)
                                 : storage.OpenStorage(name, AccessOf(mode)))};
  }

  // Declared before the storage so that it is destroyed after it.
  Root root;
  Storage storage;
};

class CompoundStorage final : public Element {
 public:
  explicit CompoundStorage(Place place) : place_(std::move(place)) {}

  void Close() override { Check(place_.storage.Flush().error()); }
  void Commit() override { CheckCommit(place_.storage.Commit().error()); }
  ElementPtr Clone() override { return std::make_unique<CompoundStorage>(place_); }

  // A storage has no position, so both of these give 0.
  uint64_t Seek(int64_t, uint32_t) override { return 0; }
  uint64_t Tell() override { return 0; }

  ElementPtr OpenStream(Text name, uint32_t mode) override;

  ElementPtr OpenStorage(Text name, uint32_t mode) override {
    return std::make_unique<CompoundStorage>(place_.Enter(name, mode, HasAny(mode, FM_CREATE)));
  }

  std::vector<ListedElement> List(Text pattern) override {
    std::vector<ListedElement> elements;
    // A plain name is looked up directly, and a missing one gives an empty list, not an error.
    if (pattern.find_first_of(u"*?") == Text::npos) {
      if (auto found = place_.Find(pattern)) elements.push_back({found->name, found->is_storage});
      return elements;
    }
    for (auto& [name, is_storage] : ValueOf(place_.storage.List())) {
      if (MatchWildcardName(name, pattern)) elements.push_back({std::move(name), is_storage});
    }
    return elements;
  }

  void Remove(Text name, bool) override {
    const HRESULT result = place_.storage.Destroy(name).error();
    // An element that is already missing counts as removed.
    if (result != STG_E_FILENOTFOUND) Check(result);
  }

  void Move(Text name, Element& target, Text new_name) override {
    const Storage& destination = As<CompoundStorage>(target).place_.storage;
    Check(place_.storage.MoveElement(name, destination, new_name).error());
  }

  void CopyAllFrom(Element& source) override {
    Check(As<CompoundStorage>(source).place_.storage.CopyTo(place_.storage).error());
  }

 private:
  const Place place_;
};

// Works on a stream opened here, which it owns through reference_ and whose parent it knows, or on
// a caller's, with neither parent nor mode.
class CompoundStream final : public Element {
 public:
  explicit CompoundStream(IStream& borrowed) : stream_(borrowed) {}
  CompoundStream(StreamPtr stream, std::optional<Place> parent, uint32_t mode)
      : stream_(*stream), reference_(std::move(stream)), parent_(std::move(parent)), mode_(mode) {}

  void Close() override {
    // For a caller's stream, Close gives up the reference, so it must run once and be the last
    // use. An owned reference goes with the object.
    if (!reference_) stream_.Release();
    // After mere reading there is nothing to flush in the parent.
    if (parent_ && HasAny(mode_, kWriting | kCreating)) Check(parent_->storage.Flush().error());
  }

  void Commit() override { CheckCommit(stream_.Commit()); }

  ElementPtr Clone() override {
    IStream* clone = nullptr;
    Check(stream_.Clone(&clone));
    // Takes ownership before the null check. A borrowed stream's clone thus owns its reference,
    // though it still has no parent.
    StreamPtr reference(clone);
    Require(clone != nullptr, FILE_IO_ERR);
    return std::make_unique<CompoundStream>(std::move(reference), parent_, mode_);
  }

  ElementPtr OpenParent() override {
    return parent_ ? std::make_unique<CompoundStorage>(*parent_) : nullptr;
  }

  uint32_t Read(void* buffer, uint32_t size) override {
    uint32_t read = 0;
    Check(stream_.Read(buffer, size, &read));
    // Keeps the count within the caller's buffer whatever the stream reports.
    return std::min(read, size);
  }

  uint32_t Write(const void* data, uint32_t size) override {
    // Repeated before each write, since a read or seek may have moved the position meanwhile.
    if (HasAny(mode_, FM_APPEND)) Seek(0, kFromEnd);
    uint32_t written = 0;
    Check(stream_.Write(data, size, &written));
    return std::min(written, size);
  }

  uint64_t Seek(int64_t offset, uint32_t origin) override {
    // An origin beyond kFromEnd is treated as the start.
    const auto from = origin <= kFromEnd ? static_cast<STREAM_SEEK>(origin) : STREAM_SEEK_SET;
    uint64_t position = 0;
    Check(stream_.Seek(offset, from, &position));
    return position;
  }

  uint64_t Tell() override {
    try {
      return Seek(0, kFromCurrent);
    } catch (CFMError& error) {
      // Marks the error as coming from Tell, since the failing call is an ordinary Seek.
      error.set_m_Str("Cmp::Tell");
      throw;
    }
  }

  uint64_t Size() override {
    STATSTG status = {};
    Check(stream_.Stat(&status));
    return status.cbSize;
  }

  void Resize(uint64_t size) override {
    Check(stream_.SetSize(size));
    // Shrinking does not move the position: at 100 in a stream cut to 40, it is brought back to
    // 40.
    if (Tell() > size) Seek(0, kFromEnd);
  }

  // The named mutex locks well enough where the region is refused.
  void LockRegion(uint32_t) override {
    // Remembered because unlocking must name the same region, even if the stream has grown since.
    locked_size_ = Size();
    LogRefusal("CCompoundFile::Lock%i", stream_.LockRegion(0, locked_size_));
  }

  void UnlockRegion() override {
    LogRefusal("CCompoundFile::unlock%i", stream_.UnlockRegion(0, locked_size_));
  }

  // A caller's stream, which has no parent, sees every call.
  bool JoinsPieces() const override { return parent_.has_value(); }

 private:
  static void LogRefusal(LogFormat format, HRESULT result) {
    if (result != S_OK) LogError(kFileManagerModule, format, MapStorageError(result));
  }

  // Must stay declared before reference_: members are initialised in this order, and the
  // constructor reads *stream before moving the pointer away.
  IStream& stream_;
  const StreamPtr reference_;  // Null while the reference is a caller's.
  const std::optional<Place> parent_;
  const uint32_t mode_ = 0;
  uint64_t locked_size_ = 0;
};

// The stream gets a copy of the place, so the parent storage and the root last as long as it does,
// even when this object is gone.
ElementPtr CompoundStorage::OpenStream(Text name, uint32_t mode) {
  Trace("pIStorage != 0");
  const Storage& storage = place_.storage;
  StreamPtr stream = ValueOf(HasAny(mode, FM_CREATE) ? storage.CreateStream(name)
                                                     : storage.OpenStream(name, AccessOf(mode)));
  return std::make_unique<CompoundStream>(std::move(stream), place_, mode);
}

// The storage that holds the last of `names`. FM_CREATEPATH makes those that are missing.
Place Descend(const Root& root, std::span<const Text> names, uint32_t mode) {
  Place place = {root, *root};
  // `names` must not be empty, or the subtraction wraps. For "a", "b", "c" this enters "a" and
  // "b"; a single name gives the root itself. A storage that exists is opened, not created again.
  for (const Text name : names.first(names.size() - 1))
    place = place.Enter(name, mode, HasAny(mode, FM_CREATEPATH) && !place.Find(name));
  return place;
}

class Compound final : public Backend {
 public:
  ElementPtr Open(const Path& path, uint32_t mode, bool checked) const override {
    const std::vector<Text> names = path.Elements();
    // A path without element names stands for the file itself, so FM_CREATE then makes a new file.
    bool create_file = names.empty() && HasAny(mode, FM_CREATE);
    if (HasAny(mode, FM_CREATEPATH)) {
      CreateFolders(path, mode);
      // A file that merely cannot be read must not be replaced.
      create_file = !ValueOf(platform::compound::IsCompoundFile(ToUtf8(path.file())));
    }
    const Root root = OpenRoot(path, mode, create_file, checked);
    if (names.empty()) return std::make_unique<CompoundStorage>(Place{root, *root});

    CompoundStorage parent(Descend(root, names, mode));
    // Set only after the descent, so that the last name is created too.
    if (HasAny(mode, FM_CREATEPATH)) mode |= FM_CREATE;
    return path.is_stream() ? parent.OpenStream(names.back(), mode)
                            : parent.OpenStorage(names.back(), mode);
  }

  bool Exists(const Path& path) const override {
    if (!IsCompoundFile(path.file())) return false;
    const Root root = OpenRoot(path, FM_READ | FM_SHARE_DENY_WRITE, false, false);
    Place place = {root, *root};
    // With no names the loop is skipped, and being a compound file is enough.
    const std::vector<Text> names = path.Elements();
    for (const Text& name : names) {
      // Every name but the last must be a storage. Addresses are compared, not texts, because a
      // name may occur twice, as in "a", "a".
      const bool is_storage = path.is_storage() || &name != &names.back();
      const auto found = place.Find(name);
      if (!found || found->is_storage != is_storage) return false;
      if (is_storage) place = place.Enter(name, FM_READ, false);
    }
    return true;
  }

  _FM_ERROR CheckAccess(const Path& path, int access) const override {
    if (!Exists(path)) return FILE_NOTFOUND_ERR;
    // Access 0 asks for existence only.
    if (access == 0) return QEL_OK;
    const std::optional<Access> asked = AccessAskedBy(access);
    // Rights are those of the whole file. An `access` that AccessAskedBy does not know is refused.
    const bool allowed = asked && platform::CheckAccess(ToUtf8(path.file()), *asked).ok();
    return allowed ? QEL_OK : FILE_ACCESS_ERR;
  }

  void Remove(const Path& path, bool force) const override {
    const std::vector<Text> names = path.Elements();
    if (names.empty()) return RemovePlainFile(path.file(), force);
    // Without FM_CREATEPATH a missing parent raises, while a missing last name is accepted.
    CompoundStorage parent(Descend(OpenRoot(path, FM_RDWR, false, false), names, FM_RDWR));
    parent.Remove(names.back(), force);
    // Flushes the parent after the removal; destroying the object alone would not call Close.
    parent.Close();
  }
};

}  // namespace

const Backend& CompoundBackend() {
  static constexpr Compound kBackend;
  return kBackend;
}

// Adds no reference: the element's Close releases one that the caller hands over.
ElementPtr BorrowStream(IStream& stream) { return std::make_unique<CompoundStream>(stream); }

bool IsCompoundFile(Text file) {
  // A file that cannot be examined counts as not compound here, whereas Open raises the error.
  return platform::compound::IsCompoundFile(ToUtf8(file)).value_or(false);
}

}  // namespace qel::fm
