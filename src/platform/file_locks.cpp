#include "platform/file_locks.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

// Far beyond the data of any file lie four zones, one for each claim that an open can make: that it
// reads, writes, denies reading, denies writing. An open makes a claim by locking a byte of its
// zone.
constexpr int kClaimCount = 4;
constexpr off_t kFirstZone = off_t{1} << 62;
constexpr off_t kZoneSize = off_t{1} << 56;

constexpr off_t Zone(int claim) { return kFirstZone + claim * kZoneSize; }

constexpr unsigned Claims(unsigned uses, unsigned denials) { return uses | denials << 2; }

Status SetLock(int descriptor, short type, off_t start, off_t size) {
  struct flock lock = {
      .l_type = type, .l_whence = SEEK_SET, .l_start = start, .l_len = size, .l_pid = 0};
  return StatusOf(Uninterrupted([&] { return fcntl(descriptor, F_OFD_SETLK, &lock); }));
}

// Where a lock begins that another open holds in the range.
std::optional<off_t> FindRival(int descriptor, off_t start, off_t size) {
  struct flock lock = {
      .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = start, .l_len = size, .l_pid = 0};
  if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  return lock.l_start;
}

// Takes something that the system cannot test and take in one step. Two who take it at the same
// moment see each other, step back and try again at different times, so that exactly one wins.
bool TakeUncontested(auto contested, auto take, auto step_back) {
  constexpr int kLongestPauseInMicroseconds = 200;
  while (!contested()) {
    take();
    if (!contested()) return true;
    step_back();
    const auto noise = MonotonicTime().count();
    std::this_thread::sleep_for(std::chrono::microseconds(noise % kLongestPauseInMicroseconds));
  }
  return false;
}

bool AnyClaimed(int descriptor, unsigned claims) {
  for (int claim = 0; claim < kClaimCount; ++claim) {
    // Another program's lock on the whole file covers the zones too, but claims nothing.
    if ((claims >> claim & 1) != 0 && FindRival(descriptor, Zone(claim), kZoneSize) >= kFirstZone) {
      return true;
    }
  }
  return false;
}

// Failures are passed over: a file system without locks has no share modes, but its files open.
void MakeClaims(int descriptor, Access access, unsigned claims) {
  // Only a reader can take a shared lock. Any other open needs a byte that is its alone.
  const bool shared = access != Access::kWrite;
  const off_t byte = shared ? 0 : off_t{CurrentProcessId()} << 32 | descriptor;
  for (int claim = 0; claim < kClaimCount; ++claim) {
    if ((claims >> claim & 1) == 0) continue;
    (void)SetLock(descriptor, shared ? F_RDLCK : F_WRLCK, Zone(claim) + byte, 1);
  }
}

// The part of a region that lies before the zones.
off_t LockableSize(uint64_t offset, uint64_t size) {
  constexpr uint64_t kLimit = kFirstZone - 1;
  return offset < kLimit ? std::min(size, kLimit - offset) : 0;
}

}  // namespace

Status ClaimShare(int descriptor, Access access, Share share) {
  const auto uses = static_cast<unsigned>(access);
  const auto denials = static_cast<unsigned>(share);
  const unsigned opposed = Claims(/*uses=*/denials, /*denials=*/uses);
  const bool claimed =
      TakeUncontested([&] { return AnyClaimed(descriptor, opposed); },
                      [&] { MakeClaims(descriptor, access, Claims(uses, denials)); },
                      [&] { DropAllLocks(descriptor); });
  return Status(claimed ? 0 : kSharingViolation);
}

Status TestShare(int descriptor, Access access, Share share) {
  const auto uses = static_cast<unsigned>(access);
  const auto denials = static_cast<unsigned>(share);
  const bool opposed = AnyClaimed(descriptor, Claims(/*uses=*/denials, /*denials=*/uses));
  return Status(opposed ? kSharingViolation : 0);
}

// The system lists every lock of every process, a line each: a number, a "->" where the lock is
// only waited for, the kind, the mode, the type, the process, the file as "major:minor:node" and
// the first and last byte.
Status TestShare(const FileIdentity& file, Access access, Share share) {
  const auto uses = static_cast<unsigned>(access);
  const auto denials = static_cast<unsigned>(share);
  const unsigned opposed = Claims(/*uses=*/denials, /*denials=*/uses);
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(file.device), minor(file.device),
                static_cast<unsigned long long>(file.node));
  errno = 0;
  std::ifstream locks("/proc/locks");
  // Without the list nothing is known, unless the system keeps none.
  if (!locks.is_open()) return Status(errno == ENOENT ? 0 : errno != 0 ? errno : EIO);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, type, process, id, first;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> type >> process >> id >> first;
    off_t start = 0;
    if (id != wanted ||
        std::from_chars(first.data(), first.data() + first.size(), start).ec != std::errc() ||
        start < kFirstZone) {
      continue;
    }
    const auto claim = static_cast<int>((start - kFirstZone) / kZoneSize);
    if (claim < kClaimCount && (opposed >> claim & 1) != 0) return Status(kSharingViolation);
  }
  return {};
}

Status LockRegion(int descriptor, uint64_t offset, uint64_t size) {
  const off_t length = LockableSize(offset, size);
  if (length == 0) return {};
  Status status = SetLock(descriptor, F_WRLCK, offset, length);
  if (status.error() != EBADF) return status;

  // A file that is open for reading can only take a shared lock, which then has to be the only one.
  const bool locked =
      TakeUncontested([&] { return FindRival(descriptor, offset, length).has_value(); },
                      [&] { status = SetLock(descriptor, F_RDLCK, offset, length); },
                      [&] { (void)UnlockRegion(descriptor, offset, size); });
  return locked ? status : Status(kLockViolation);
}

Status UnlockRegion(int descriptor, uint64_t offset, uint64_t size) {
  const off_t length = LockableSize(offset, size);
  return length == 0 ? Status() : SetLock(descriptor, F_UNLCK, offset, length);
}

void DropAllLocks(int descriptor) { (void)SetLock(descriptor, F_UNLCK, 0, 0); }

Status AwaitByteLock(int descriptor, short type, int64_t offset,
                     std::chrono::milliseconds patience) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const Status status = SetLock(descriptor, type, offset, 1);
    if (status.ok() || (status.error() != EAGAIN && status.error() != EACCES)) return status;
    if (std::chrono::steady_clock::now() >= deadline) return Status(kSharingViolation);
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace qel::platform
