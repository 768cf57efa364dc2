#include "platform/special_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "platform/immortal.h"
#include "platform/path.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

// Up to SpecialFolder itself, paths are native.
using Path = Result<std::string>;

// A relative value is ignored: it would name another folder after each change of the current one.
std::optional<std::string> FolderFromEnvironment(const char* name) {
  std::optional<std::string> value = EnvironmentValue(name);
  return value && value->starts_with('/') ? value : std::nullopt;
}

std::string Below(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

Path Home() {
  if (auto home = FolderFromEnvironment("HOME")) return *home;
  std::array<char, 4096> texts;
  passwd account;
  passwd* found = nullptr;
  getpwuid_r(geteuid(), &account, texts.data(), texts.size(), &found);
  if (found == nullptr || found->pw_dir[0] != '/') return Status(ENOENT);
  return std::string(found->pw_dir);
}

Path InHome(const std::string& name) {
  const Path home = Home();
  return home.ok() ? Below(*home, name) : home;
}

// A missing home stays missing: service accounts are given one that does not exist on purpose.
Path ApplicationData(const char* variable, const std::string& name_in_home) {
  std::optional<std::string> folder = FolderFromEnvironment(variable);
  if (!folder) {
    Path home = Home();
    if (!home.ok()) return home;
    folder = Below(*home, name_in_home);
    if (!IsFolder(FromNativePath(*home))) return *folder;
  }
  (void)MakeFolders(FromNativePath(*folder), kPrivateFolder);
  return *folder;
}

bool IsOursAlone(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && folder.st_uid == geteuid() &&
         (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether we may make files and folders in it.
bool MayWriteIn(const std::string& folder) {
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whoever else can write beside it may have put a link or a folder of their own there first.
Path PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return Status::FromErrno();
  struct stat found;
  if (lstat(path.c_str(), &found) != 0 || !IsOursAlone(found) || !MayWriteIn(path)) {
    return Status(EACCES);
  }
  return path;
}

// The first folder in `shared` whose name starts with `prefix` and that only we can change, by
// name, so that all processes of the user take the same one.
std::optional<std::string> FirstOfOurs(const std::string& shared, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* const folder = opendir(shared.c_str())) {
    while (const dirent* const entry = readdir(folder)) {
      if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  std::ranges::sort(names);
  for (const std::string& name : names) {
    struct stat found;
    const std::string path = Below(shared, name);
    if (lstat(path.c_str(), &found) == 0 && IsOursAlone(found) && MayWriteIn(path)) return path;
  }
  return std::nullopt;
}

// Whoever took our usual name first cannot take a fresh one, made by us with no rights for others.
Path FreshPrivateFolder(const std::string& shared, const std::string& prefix) {
  if (std::optional<std::string> found = FirstOfOurs(shared, prefix)) return *found;
  std::string made = Below(shared, prefix + "XXXXXX");
  if (SystemCall(Call::kOpen, [&] { return mkdtemp(made.data()) != nullptr ? 0 : -1; }) != 0) {
    return Status::FromErrno();
  }
  // Another of our processes may have made one at the same moment; the first of them serves both.
  std::optional<std::string> first = FirstOfOurs(shared, prefix);
  if (!first) return Status(EACCES);
  if (*first != made) rmdir(made.c_str());
  return *first;
}

struct TemporaryChoice {
  std::string base;  // The $TMPDIR that it was made for.
  Path folder = Status(ENOENT);
  bool is_base = false;
};

// Where others can write, the folder is a private one of ours inside, and never that shared one.
// One where we may not write, such as /usr as $TMPDIR of an ordinary user, gives way to the next.
TemporaryChoice ChooseTemporary(const std::string& base) {
  for (const std::string& folder : {base, {P_tmpdir}}) {
    struct stat found;
    if (stat(folder.c_str(), &found) != 0 || !S_ISDIR(found.st_mode) || !MayWriteIn(folder)) {
      continue;
    }
    if (IsOursAlone(found)) return {base, folder, true};
    const std::string name = "qeldiag-" + std::to_string(geteuid());
    const Path usual = PrivateFolder(Below(folder, name));
    return {base, usual.ok() ? usual : FreshPrivateFolder(folder, name + '-'), false};
  }
  return {base};
}

bool IsStillFit(const TemporaryChoice& choice) {
  if (!choice.folder.ok()) return false;
  const char* const folder = choice.folder->c_str();
  struct stat found;
  const int got = choice.is_base ? stat(folder, &found) : lstat(folder, &found);
  return got == 0 && IsOursAlone(found) && MayWriteIn(*choice.folder);
}

// A process keeps the folder that it chose while that passes the checks, so that its files stay in
// one place: a name that another user took first and gave up since must not move it.
Path Temporary() {
  struct Kept {
    std::mutex mutex;
    TemporaryChoice choice;
  };
  static Immortal<Kept> kept;
  const std::string base = FolderFromEnvironment("TMPDIR").value_or("");
  // The lock is held only to copy, so that a child forked meanwhile does not find it taken for
  // long.
  std::unique_lock lock(kept->mutex);
  TemporaryChoice choice = kept->choice;
  lock.unlock();
  if (choice.base == base && IsStillFit(choice)) return choice.folder;
  choice = ChooseTemporary(base);
  lock.lock();
  kept->choice = choice;
  return choice.folder;
}

// After a change of user the variable may still name the run-time folder of the one before. One
// where we may not write gives way to the temporary folder too.
Path NamedObjects() {
  const std::string run_time = FolderFromEnvironment("XDG_RUNTIME_DIR").value_or("");
  struct stat found;
  const bool usable =
      stat(run_time.c_str(), &found) == 0 && IsOursAlone(found) && MayWriteIn(run_time);
  const Path parent = usable ? run_time : Temporary();
  return parent.ok() ? PrivateFolder(Below(*parent, "qeldiag-objects")) : parent;
}

Path Find(Folder folder) {
  switch (folder) {
    case Folder::kProfile:
      return Home();
    case Folder::kRoamingData:
      return ApplicationData("XDG_CONFIG_HOME", ".config");
    case Folder::kLocalData:
      return ApplicationData("XDG_DATA_HOME", ".local/share");
    case Folder::kDocuments:
      return InHome("Documents");
    case Folder::kPictures:
      return InHome("Pictures");
    case Folder::kAllUsersData:
      return FolderFromEnvironment("ALLUSERSPROFILE").value_or("/var/lib");
    case Folder::kSystem:
      return std::string("/usr");
    case Folder::kTemporary:
      return Temporary();
    case Folder::kNamedObjects:
      return NamedObjects();
  }
  return Status(EINVAL);
}

// The system marks a file that was replaced or removed while in use, as an upgrade does.
std::string FromFileInUse(std::string_view native_path) {
  constexpr std::string_view kMark = " (deleted)";
  if (native_path.ends_with(kMark)) native_path.remove_suffix(kMark.size());
  return FromNativePath(native_path);
}

// `line` is "<begin>-<end> <rights> <offset> <device> <inode> <path>".
bool Covers(std::string_view line, uintptr_t address) {
  const char* const last = line.data() + line.size();
  uintptr_t begin = 0;
  uintptr_t end = 0;
  const char* const dash = std::from_chars(line.data(), last, begin, 16).ptr;
  if (dash != last) std::from_chars(dash + 1, last, end, 16);
  return begin <= address && address < end;
}

}  // namespace

Result<std::string> SpecialFolder(Folder folder) {
  const Path native = Find(folder);
  return native.ok() ? std::string(WithoutFinalSeparators(FromNativePath(*native))) : native;
}

Result<std::string> ExecutablePath() {
  std::array<char, PATH_MAX> path;
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) return Status::FromErrno();
  return FromFileInUse({path.data(), static_cast<size_t>(length)});
}

// The loader only remembers the name it was given, which may count from a folder that the process
// has left since. The list of mappings has the file's absolute path.
Result<std::string> LibraryPath() {
  const Result<std::string> mappings = ReadWholeFile("/proc/self/maps");
  if (!mappings.ok()) return mappings.status();
  const auto own_code = reinterpret_cast<uintptr_t>(&Covers);
  for (std::string_view rest = *mappings; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    const size_t path = line.find('/');
    if (path != line.npos && Covers(line, own_code)) return FromFileInUse(line.substr(path));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
  }
  return Status(ENOENT);
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* const value = secure_getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace qel::platform
