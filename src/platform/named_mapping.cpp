// A named object is a mapped file. Whether anybody uses it is told by locks on the file's bytes,
// which the system drops when their holder dies; the file's being there means nothing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/file_locks.h"
#include "platform/hexadecimal.h"
#include "platform/named_objects.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

constexpr off_t kGateByte = 0;      // Locked while somebody arrives or leaves.
constexpr off_t kPresenceByte = 1;  // Under a shared lock of everybody who has the object open.
constexpr off_t kFirstClaimByte = 2;

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
constexpr size_t kLongestPlainName = 200;

flock OneByte(short type, off_t byte) {
  return {.l_type = type, .l_whence = SEEK_SET, .l_start = byte, .l_len = 1, .l_pid = 0};
}

bool SetLock(int descriptor, short type, off_t byte) {
  flock range = OneByte(type, byte);
  return Uninterrupted([&] { return fcntl(descriptor, F_OFD_SETLK, &range); }) == 0;
}

// The gate is held for moments only, but a holder that is stopped, by a signal or a debugger, would
// hold up every process that opens or closes the object for as long; so it is waited for a second
// at most, after which opening fails with EAGAIN and closing leaves the file to be tidied later.
bool LockGate(int descriptor) {
  constexpr auto kPatience = std::chrono::seconds(1);
  constexpr auto kLookAgain = std::chrono::milliseconds(2);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!SetLock(descriptor, F_WRLCK, kGateByte)) {
    if (errno != EAGAIN && errno != EACCES) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

// When in doubt, it is: nothing is then reclaimed.
bool IsLockedByAnother(int descriptor, off_t byte) {
  flock range = OneByte(F_WRLCK, byte);
  return fcntl(descriptor, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

bool IsRemoved(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && status.st_nlink == 0;
}

// Closing alone would leave the locks standing while a child that is being spawned still has its
// copy of the descriptor.
void UnlockAndClose(int descriptor) {
  DropAllLocks(descriptor);
  close(descriptor);
}

// Behind the gate. A file that is already removed has left its name to a successor.
void RemoveIfUnused(int descriptor, const std::string& path) {
  if (!IsLockedByAnother(descriptor, kPresenceByte) && !IsRemoved(descriptor)) unlink(path.c_str());
}

// The files of processes that ended without closing, under names that may never be opened again.
void RemoveLeftovers(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) return;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string path = folder + '/' + entry->d_name;
    const int descriptor = open(path.c_str(), kOpenFlags);
    if (descriptor < 0) continue;
    if (SetLock(descriptor, F_WRLCK, kGateByte)) RemoveIfUnused(descriptor, path);
    UnlockAndClose(descriptor);
  }
}

// The descriptor of the file that now has this name, with its gate locked.
Result<int> EnterGate(const std::string& path) {
  while (true) {
    const int descriptor = SystemCall(
        Call::kOpen, [&] { return open(path.c_str(), kOpenFlags | O_CREAT, kPrivateFile); });
    if (descriptor < 0) return Status::FromErrno();
    const Status gate = LockGate(descriptor) ? Status() : Status::FromErrno();
    if (gate.ok() && !IsRemoved(descriptor)) return descriptor;
    UnlockAndClose(descriptor);
    if (!gate.ok()) return gate;
  }
}

// The blocks are reserved now, since a full disk would later be a signal instead of an error.
Status FillWithZeros(int descriptor, off_t size) {
  if (SystemCall(Call::kWrite, [&] { return ftruncate(descriptor, 0); }) != 0)
    return Status::FromErrno();
  int error;
  do {
    error = posix_fallocate(descriptor, 0, size);
  } while (error == EINTR);
  return Status(error);
}

Status CheckSize(int descriptor, off_t size) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return Status::FromErrno();
  return Status(status.st_size == size ? 0 : EINVAL);
}

// The 128-bit FNV-1a hash, in hexadecimal.
std::string Digest(std::string_view bytes) {
  using Word = unsigned __int128;
  constexpr Word kPrime = Word{1} << 88 | 0x13B;
  Word hash = Word{0x6C62272E07BB0142} << 64 | 0x62B821756295C58D;
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * kPrime;
  std::string text;
  for (int shift = 124; shift >= 0; shift -= 4) text += kUpperHexDigits[hash >> shift & 0xF];
  return text;
}

bool IsPlainInName(char c) { return IsDigit(c) || IsAsciiLetter(c) || c == '_'; }

std::string FileName(std::string_view kind, std::string_view name) {
  std::string text = PercentEscaped(name, IsPlainInName);
  if (text.size() > kLongestPlainName) text = '~' + Digest(name);
  return std::string(kind) + '.' + text;
}

}  // namespace

Result<std::unique_ptr<NamedMapping>> NamedMapping::Open(std::string_view kind,
                                                         std::string_view name, size_t size) {
  const Result<std::string> folder = SpecialFolder(Folder::kNamedObjects);
  if (!folder.ok()) return folder.status();
  const Result<std::string> native = ToNativePath(*folder);
  if (!native.ok()) return native.status();
  std::unique_ptr<NamedMapping> mapping(new NamedMapping(*native + '/' + FileName(kind, name)));

  // Descriptors come and go only while the roster is locked, so no child gets one unnoticed.
  OpenMappings roster;
  static constinit bool tidied = false;
  if (!std::exchange(tidied, true)) RemoveLeftovers(*native);
  roster.Add(mapping.get());
  if (const Status status = mapping->Attach(size); !status.ok()) return status;
  return mapping;
}

Status NamedMapping::Attach(size_t size) {
  const Result<int> descriptor = EnterGate(path_);
  if (!descriptor.ok()) return descriptor.status();
  descriptor_ = *descriptor;
  created_ = !IsLockedByAnother(descriptor_, kPresenceByte);
  Status status = created_ ? FillWithZeros(descriptor_, size) : CheckSize(descriptor_, size);
  if (status.ok()) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
    if (address != MAP_FAILED) memory_ = {static_cast<std::byte*>(address), size};
    if (memory_.empty() || !SetLock(descriptor_, F_RDLCK, kPresenceByte)) {
      status = Status::FromErrno();
    }
  }
  SetLock(descriptor_, F_UNLCK, kGateByte);
  return status;
}

NamedMapping::~NamedMapping() {
  OpenMappings roster;
  roster.Remove(this);
  if (!memory_.empty()) munmap(memory_.data(), memory_.size());
  if (descriptor_ < 0) return;
  if (LockGate(descriptor_)) RemoveIfUnused(descriptor_, path_);
  UnlockAndClose(descriptor_);
}

// Both the descriptor and the mapped pages would keep the parent's locks alive after its death.
void NamedMapping::Disown() {
  inherited_ = true;
  if (!memory_.empty()) {
    (void)mmap(memory_.data(), memory_.size(), PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  }
  if (descriptor_ >= 0) close(std::exchange(descriptor_, -1));
}

bool NamedMapping::TryClaim(uint32_t number) {
  return SetLock(descriptor_, F_WRLCK, kFirstClaimByte + number);
}

void NamedMapping::Release(uint32_t number) {
  SetLock(descriptor_, F_UNLCK, kFirstClaimByte + number);
}

bool NamedMapping::IsClaimedByAnother(uint32_t number) const {
  return IsLockedByAnother(descriptor_, kFirstClaimByte + number);
}

}  // namespace qel::platform
