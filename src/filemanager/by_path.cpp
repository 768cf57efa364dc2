// The operations of CFMUtil that test, copy, move and remove elements.
#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/filemanager/stream.h>

#include "filemanager/backends/compound.h"
#include "filemanager/backends/plain.h"
#include "filemanager/caller_text.h"
#include "filemanager/element_key.h"
#include "filemanager/handle.h"
#include "filemanager/manager.h"
#include "filemanager/open_elements.h"
#include "filemanager/trace.h"
#include "platform/file.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"

using namespace qel;
using namespace qel::fm;

namespace {

Path Locate(const char16_t* path) { return Path(Given(path)).Located(); }

// Runs `operation(located path)` while no element is opened or closed.
_FM_ERROR WithElement(const char16_t* path, auto operation) {
  return Attempt([&] {
    const OpenCloseLock lock;
    RequireStarted();
    operation(Locate(path));
  });
}

_FM_ERROR Exists(const char16_t* text, uint32_t kind, bool& result) {
  return WithElement(text, [&](const Path& path) {
    result = HasAny(path.type(), kind) && Backend::Of(path.type()).Exists(path);
  });
}

// Whether a path without a final separator leads to a storage all the same: "." and ".." always do,
// and a name that is all extension does where a storage of that name stands.
bool LeadsToStorage(const char16_t* text, const Path& located) {
  if (Path(Given(text)).ends_in_dot_name()) return true;
  return located.is_storage() && located.backend() != FM_TYPE_MEMORY &&
         Backend::Of(located.type()).Exists(located);
}

// A whole storage goes only when the caller means one and spells it so: neither a name left empty
// nor one that ends in "." or ".." may cost a tree. Nor does a stream go by a storage's name, or
// the other way round.
void RequireRemovable(const char16_t* text, const Path& path, uint32_t kind) {
  const bool as_storage = EndsInSeparator(text);
  Require(text[0] != 0, FILE_SYNTAX_ERR);
  Require(as_storage == (kind == FM_TYPE_STORAGE) && (as_storage || !LeadsToStorage(text, path)),
          FILE_ACCESS_ERR);
  Require(!OtherKindExists(path), FILE_ACCESS_ERR);
  RequireNotOpen(KeyOf(path));
}

_FM_ERROR Remove(const char16_t* text, uint32_t kind, bool force) {
  return WithElement(text, [&](const Path& path) {
    RequireRemovable(text, path, kind);
    Backend::Of(path.type()).Remove(path, force);
  });
}

void Copy(const char16_t* dest, const char16_t* source, bool append) {
  const Path target = Locate(dest);
  const Path origin = Locate(source);
  Require(!target.is_storage() && !origin.is_storage(), FILE_ACCESS_ERR);
  Require(!OtherKindExists(target) && !OtherKindExists(origin), FILE_ACCESS_ERR);
  const std::string target_key = KeyOf(target);
  const std::string origin_key = KeyOf(origin);
  RequireNotOpen(target_key);
  Require(!Replaces(target_key, origin_key), FILE_ACCESS_ERR);

  // Left to itself, the source would open a compound file that holds both for reading only.
  CFileHandle::Ptr common_file;
  if (origin.backend() == FM_TYPE_COMPOUND && ShareAFile(target_key, origin_key)) {
    const OpenCloseLock lock;
    const Path root(std::u16string(origin.file()) + u'|');
    common_file = std::make_unique<CFileHandle>(CFileHandle::Description(),
                                                CompoundBackend().Open(root, FM_RDWR, true));
  }
  CFMStreamExcp stream;
  stream.Open(source, FM_READ, FMO_CHECKED);
  stream.Copy(dest, 0, append);
  stream.Close();
}

}  // namespace

_FM_ERROR CFMUtil::IsExistingStorage(const char16_t* path, bool& result) {
  return Exists(path, FM_TYPE_STORAGE, result);
}

_FM_ERROR CFMUtil::IsExistingStream(const char16_t* path, bool& result) {
  return Exists(path, FM_TYPE_STREAM, result);
}

_FM_ERROR CFMUtil::IsItCompoundStorage(const char16_t* path, bool& result) {
  return Attempt([&] {
    const Path parsed(Given(path));
    result = parsed.type() == (FM_TYPE_COMPOUND | FM_TYPE_STORAGE) && IsCompoundFile(parsed.file());
  });
}

_FM_ERROR CFMUtil::IsItCompoundStream(const char16_t* path, bool& result) {
  return Attempt([&] { result = Path(Given(path)).type() == (FM_TYPE_COMPOUND | FM_TYPE_STREAM); });
}

_FM_ERROR CFMUtil::IsItSysCompoundFile(const char16_t* path, bool& result) {
  return Attempt([&] { result = IsCompoundFile(Path(Given(path)).file()); });
}

_FM_ERROR CFMUtil::IsStreamInUse(const char16_t* path, bool& result) {
  return WithElement(path, [&](const Path& located) { result = IsInUse(KeyOf(located)); });
}

_FM_ERROR CFMUtil::CheckStreamAccess(const char16_t* path, int mode) {
  _FM_ERROR verdict = FILE_INVALIDPARAMETER_ERR;
  const _FM_ERROR failure = WithElement(path, [&](const Path& located) {
    if (located.is_stream()) verdict = Backend::Of(located.type()).CheckAccess(located, mode);
  });
  return failure != QEL_OK ? failure : verdict;
}

_FM_ERROR CFMUtil::CopyStream(const char16_t* dest, const char16_t* source, uint32_t, bool append) {
  Trace("CFMStream::Copy \t<<", source, ">> --> <<", dest, ">>");
  return Attempt([&] { Copy(dest, source, append); });
}

_FM_ERROR CFMUtil::MoveStream(const char16_t* dest, const char16_t* source) {
  Trace("CFMStream::Move : ", source, "--> ", dest);
  // Whatever keeps the source where it is, here or in another process, is known before the copy,
  // and another process that would keep it is refused until it has gone.
  platform::Result<platform::File> claim = platform::File();
  const _FM_ERROR removable = WithElement(source, [&](const Path& path) {
    RequireRemovable(source, path, FM_TYPE_STREAM);
    if (path.backend() != FM_TYPE_NORMAL) return;
    claim = platform::ClaimRemoval(ToUtf8(path.file()));
    RequireOk(claim.status());
  });
  if (removable != QEL_OK) return removable;
  const _FM_ERROR copied = CopyStream(dest, source, 0, false);
  return copied != QEL_OK ? copied : RemoveStream(source, false);
}

_FM_ERROR CFMUtil::RemoveStream(const char16_t* path, bool force) {
  Trace("CFMStream::Remove : ", path);
  return Remove(path, FM_TYPE_STREAM, force);
}

_FM_ERROR CFMUtil::RemoveStorage(const char16_t* path, bool force) {
  Trace("CFMUtil::RemoveStorage \t<<", path, ">>");
  return Remove(path, FM_TYPE_STORAGE, force);
}

// The UTF-8 forms

_FM_ERROR CFMUtil::IsExistingStorage(const char* path, bool& result) {
  return ViaUtf16([&] { return IsExistingStorage(Widened(path), result); });
}

_FM_ERROR CFMUtil::IsExistingStream(const char* path, bool& result) {
  return ViaUtf16([&] { return IsExistingStream(Widened(path), result); });
}

_FM_ERROR CFMUtil::IsItCompoundStorage(const char* path, bool& result) {
  return ViaUtf16([&] { return IsItCompoundStorage(Widened(path), result); });
}

_FM_ERROR CFMUtil::IsItCompoundStream(const char* path, bool& result) {
  return ViaUtf16([&] { return IsItCompoundStream(Widened(path), result); });
}

_FM_ERROR CFMUtil::IsItSysCompoundFile(const char* path, bool& result) {
  return ViaUtf16([&] { return IsItSysCompoundFile(Widened(path), result); });
}

_FM_ERROR CFMUtil::IsStreamInUse(const char* path, bool& result) {
  return ViaUtf16([&] { return IsStreamInUse(Widened(path), result); });
}

_FM_ERROR CFMUtil::CheckStreamAccess(const char* path, int mode) {
  return ViaUtf16([&] { return CheckStreamAccess(Widened(path), mode); });
}

_FM_ERROR CFMUtil::CopyStream(const char* dest, const char* source, uint32_t unused, bool append) {
  return ViaUtf16([&] { return CopyStream(Widened(dest), Widened(source), unused, append); });
}

_FM_ERROR CFMUtil::MoveStream(const char* dest, const char* source) {
  return ViaUtf16([&] { return MoveStream(Widened(dest), Widened(source)); });
}

_FM_ERROR CFMUtil::RemoveStream(const char* path, bool force) {
  return ViaUtf16([&] { return RemoveStream(Widened(path), force); });
}

_FM_ERROR CFMUtil::RemoveStorage(const char* path, bool force) {
  return ViaUtf16([&] { return RemoveStorage(Widened(path), force); });
}
