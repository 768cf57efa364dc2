// The operations of CFMUtil that give a text.
#include <qeldiag/filemanager/by_path.h>
#include <qeldiag/runtime/bounded_string.h>

#include <array>

#include "filemanager/caller_text.h"
#include "filemanager/path.h"
#include "filemanager/temporary_files.h"
#include "filemanager/trace.h"

using namespace qel;
using namespace qel::fm;

namespace {

using Text = std::u16string_view;

constexpr size_t kAllParts = Path::kFieldCount;
constexpr size_t kThreeParts = 3;

std::array<Text, kAllParts> AllPartsOf(const Path& path) {
  std::array<Text, kAllParts> parts;
  for (size_t i = 0; i < kAllParts; ++i) parts[i] = path[static_cast<Path::Field>(i)];
  return parts;
}

std::array<Text, kThreeParts> ThreePartsOf(const Path& path) {
  if (path.backend() == FM_TYPE_NORMAL)
    return {path.Span(Path::kDrive, Path::kFolder), path[Path::kFileName], path[Path::kExtension]};
  return {path.Span(Path::kDrive, Path::kStorages), path[Path::kStream],
          path[Path::kStreamExtension]};
}

_FM_ERROR Split(const char16_t* text, auto parts_of, char16_t* const buffers[], const int sizes[],
                LogFormat complaint) {
  return Attempt([&] {
    Require(buffers != nullptr && sizes != nullptr, FILE_INVALIDPOINTER_ERR);
    const Path path(Given(text));
    const auto parts = parts_of(path);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (buffers[i] != nullptr) CopyIntoBuffer(parts[i], buffers[i], sizes[i], complaint);
    }
  });
}

std::u16string Joined(const char16_t* const parts[], size_t count) {
  Require(parts != nullptr, FILE_SYNTAX_ERR);
  std::u16string path;
  for (size_t i = 0; i < count; ++i) path += Given(parts[i]);
  return path;
}

// Gives the caller what `make` returns.
_FM_ERROR Deliver(char16_t* buffer, int size, LogFormat complaint, auto make) {
  return Attempt([&] {
    Require(HasRoom(buffer, size), FILE_TOOLARGE_ERR, complaint.where);
    CopyIntoBuffer(make(), buffer, size, complaint);
  });
}

std::u16string Resolved(Text base, Text relative) {
  if (relative.empty()) return std::u16string(base);
  const Path path(relative);
  const bool is_complete =
      path.backend() == FM_TYPE_MEMORY || !path[Path::kDrive].empty() || relative.starts_with('/');
  return is_complete ? path.text() : Path(base).Resolve(relative);
}

// The parts of a path on their way between a UTF-8 caller and a UTF-16 form.
template <size_t kCount>
struct WideParts {
  WideParts() {
    for (size_t i = 0; i < kCount; ++i) buffers[i] = texts[i];
    sizes.fill(kNameBufferSize);
  }

  char16_t texts[kCount][kNameBufferSize];
  std::array<char16_t*, kCount> buffers;
  std::array<int, kCount> sizes;
};

template <size_t kCount>
_FM_ERROR SplitNarrow(_FM_ERROR (*split)(const char16_t*, char16_t* const*, const int*),
                      const char* path, char* const buffers[], const int sizes[]) {
  if (buffers == nullptr || sizes == nullptr) return FILE_INVALIDPOINTER_ERR;
  return ViaUtf16([&] {
    WideParts<kCount> wide;
    const _FM_ERROR result = split(Widened(path), wide.buffers.data(), wide.sizes.data());
    for (size_t i = 0; i < kCount && result == QEL_OK; ++i) {
      if (HasRoom(buffers[i], sizes[i])) CopyNarrowed(wide.texts[i], buffers[i], sizes[i]);
    }
    return result;
  });
}

template <size_t kCount>
_FM_ERROR JoinNarrow(_FM_ERROR (*join)(char16_t*, int, const char16_t* const*), char* buffer,
                     int size, const char* const parts[]) {
  if (parts == nullptr) return FILE_SYNTAX_ERR;
  return ViaUtf16(buffer, size, [&](char16_t* path, int room) {
    WideParts<kCount> wide;
    for (size_t i = 0; i < kCount; ++i) wcscpy_r(wide.texts[i], kNameBufferSize, Widened(parts[i]));
    return join(path, room, wide.buffers.data());
  });
}

}  // namespace

_FM_ERROR CFMUtil::SplitPath(const char16_t* path, char16_t* const parts[7], const int sizes[7]) {
  return Split(path, AllPartsOf, parts, sizes, "CFMStorageExcp::SplitPath%i");
}

_FM_ERROR CFMUtil::SplitPathInto3(const char16_t* path, char16_t* const parts[3],
                                  const int sizes[3]) {
  return Split(path, ThreePartsOf, parts, sizes, "CFMStorageExcp::SplitPathInto3%i");
}

_FM_ERROR CFMUtil::MakePath(char16_t* buffer, int size, const char16_t* const parts[7]) {
  if (!HasRoom(buffer, size)) return FILE_TOOLARGE_ERR;
  return Deliver(buffer, size, "CFMStreamExcp::MakePath%i",
                 [&] { return Joined(parts, kAllParts); });
}

_FM_ERROR CFMUtil::MakePathFrom3(char16_t* buffer, int size, const char16_t* const parts[3]) {
  return Deliver(buffer, size, "CFMStorageExcp::MakePathFrom3%i",
                 [&] { return Joined(parts, kThreeParts); });
}

_FM_ERROR CFMUtil::GetFullPathFromRelative(const char16_t* path, char16_t* buffer, int size) {
  return Deliver(buffer, size, "CFMStreamExcp::GetFullPathFromRelative%i",
                 [&] { return Path(Given(path)).Full().text(); });
}

_FM_ERROR CFMUtil::GetFullPathFromRelative(const char16_t* base, const char16_t* relative,
                                           char16_t* buffer, int size) {
  return Deliver(buffer, size, "CFMStorageExcp::GetFullPathFromRelative%i",
                 [&] { return Resolved(Given(base), Given(relative)); });
}

_FM_ERROR CFMUtil::GetRelativePath(const char16_t* base, const char16_t* path, char16_t* buffer,
                                   int size) {
  return Deliver(buffer, size, "CFMStorageExcp::GetRelativePath%i",
                 [&] { return RelativePath(Path(Given(base)), Path(Given(path))); });
}

_FM_ERROR CFMUtil::GetTempStorageName(char16_t* buffer, int size) {
  return Attempt([&] {
    const std::u16string folder = TemporaryFolder();
    Require(HasRoom(buffer, size) && std::ssize(folder) < size, FILE_TOOLARGE_ERR);
    CopyIntoBuffer(folder, buffer, size);
    Trace("CFMUtil::GetTempStorageName : ", folder);
  });
}

_FM_ERROR CFMUtil::GetTempStreamName(char16_t* buffer, int size) {
  if (!HasRoom(buffer, size)) return FILE_TOOLARGE_ERR;
  return Deliver(buffer, size, "CFMStorageExcp::GetTempStreamName%i",
                 [] { return CreateTemporaryFile("Temp"); });
}

// The UTF-8 forms

_FM_ERROR CFMUtil::SplitPath(const char* path, char* const parts[7], const int sizes[7]) {
  return SplitNarrow<kAllParts>(SplitPath, path, parts, sizes);
}

_FM_ERROR CFMUtil::SplitPathInto3(const char* path, char* const parts[3], const int sizes[3]) {
  return SplitNarrow<kThreeParts>(SplitPathInto3, path, parts, sizes);
}

_FM_ERROR CFMUtil::MakePath(char* buffer, int size, const char* const parts[7]) {
  return JoinNarrow<kAllParts>(MakePath, buffer, size, parts);
}

_FM_ERROR CFMUtil::MakePathFrom3(char* buffer, int size, const char* const parts[3]) {
  return JoinNarrow<kThreeParts>(MakePathFrom3, buffer, size, parts);
}

_FM_ERROR CFMUtil::GetFullPathFromRelative(const char* path, char* buffer, int size) {
  return ViaUtf16(buffer, size, [&](char16_t* wide, int room) {
    return GetFullPathFromRelative(Widened(path), wide, room);
  });
}

_FM_ERROR CFMUtil::GetFullPathFromRelative(const char* base, const char* relative, char* buffer,
                                           int size) {
  return ViaUtf16(buffer, size, [&](char16_t* wide, int room) {
    return GetFullPathFromRelative(Widened(base), Widened(relative), wide, room);
  });
}

_FM_ERROR CFMUtil::GetRelativePath(const char* base, const char* path, char* buffer, int size) {
  return ViaUtf16(buffer, size, [&](char16_t* wide, int room) {
    return GetRelativePath(Widened(base), Widened(path), wide, room);
  });
}

_FM_ERROR CFMUtil::GetTempStorageName(char* buffer, int size) {
  return ViaUtf16(buffer, size,
                  [](char16_t* wide, int room) { return GetTempStorageName(wide, room); });
}

_FM_ERROR CFMUtil::GetTempStreamName(char* buffer, int size) {
  return ViaUtf16(buffer, size,
                  [](char16_t* wide, int room) { return GetTempStreamName(wide, room); });
}
