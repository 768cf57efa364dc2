#include <qeldiag/files/locked_files.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "platform/clock.h"
#include "platform/file.h"
#include "runtime/log_line.h"

namespace qel::files {
namespace {

using namespace std::chrono_literals;
using platform::File;
using platform::Result;
using platform::Transfer;

constexpr uint32_t kAccessBits = 0xFF;
constexpr auto kPauseBetweenTries = 1ms;

constexpr platform::OpenOptions kReader = {.share = platform::Share::kDenyWrite};
constexpr platform::OpenOptions kWriter = {.access = platform::Access::kReadWrite,
                                           .disposition = platform::Disposition::kOpenAlways,
                                           .share = platform::Share::kExclusive,
                                           .write_through = true};

bool Fail(LogFormat format, FormatArgument auto... args) {
  LogError(kLockedFileModule, format, args...);
  return false;
}

void* InvalidHandle() { return reinterpret_cast<void*>(QEL_INVALID_HANDLE); }

Result<uint64_t> SizeOf(void* handle) {
  if (handle == InvalidHandle()) return platform::Status(EBADF);
  return static_cast<File*>(handle)->Size();
}

int SecondsSince(std::chrono::nanoseconds start) {
  return static_cast<int>((platform::MonotonicTime() - start) / 1s);
}

void* Open(const char* name, const platform::OpenOptions& options, uint32_t flags) {
  const int limit = (flags & QELF_LOCK_SHORT_WAIT) != 0 ? 2
                    : (flags & QELF_LOCK_NO_WAIT) != 0  ? 0
                                                        : 30;
  const auto start = platform::MonotonicTime();
  for (int failures = 0;; std::this_thread::sleep_for(kPauseBetweenTries)) {
    Result<File> file = File::Open(name, options);
    if (file.ok()) {
      if (failures > 0) {
        LogTrace(kLockedFileModule, "Locked after %d trials, %d secs: %s", failures,
                 SecondsSince(start), name);
      }
      return new File(std::move(*file));
    }
    if (++failures == 1) Fail("File cannot be opened (%d): %s", file.error(), name);
    if ((flags & QELF_LOCK_MAY_BE_MISSING) != 0 && file.error() == ENOENT) return InvalidHandle();
    if (SecondsSince(start) >= limit) {
      Fail("File cannot be locked after %d trials, %d secs: %s", failures, limit, name);
      return nullptr;
    }
  }
}

// Writes `data` at `offset` into a file of `old_size` bytes. The part that needs new room goes
// first, so that a full disk shows before any old byte is overwritten.
Transfer Overwrite(const File& file, uint64_t old_size, uint64_t offset,
                   const buff_of<char>& data) {
  const size_t over_old = std::min<uint64_t>(data.size(), old_size - offset);
  Transfer written = file.WriteAt(offset + over_old, data.str() + over_old, data.size() - over_old);
  if (written.ok()) written = file.WriteAt(offset, data.str(), over_old);
  if (!written.ok()) (void)file.Resize(old_size);
  return written;
}

uint32_t Shown(uint64_t count) { return static_cast<uint32_t>(count); }

}  // namespace
}  // namespace qel::files

using namespace qel::files;

void* RmOpenLockedFile(const char* name, uint32_t flags) {
  const uint32_t access = flags & kAccessBits;
  if (name == nullptr || (access != QELF_READ && access != (QELF_READ | QELF_WRITE)))
    return nullptr;
  try {
    return Open(name, access == QELF_READ ? kReader : kWriter, flags);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool RmCloseLockedFile(void* handle) {
  const std::unique_ptr<File> file(handle != InvalidHandle() ? static_cast<File*>(handle)
                                                             : nullptr);
  return (file && file->Close().ok()) ||
         Fail("Locked file handle cannot be closed: %p", file ? handle : InvalidHandle());
}

bool RmReadFullLockedFile(void* handle, buff_of<char>& data) {
  if (handle == nullptr) return Fail("Wrong lockhandle to read");
  const Result<uint64_t> size = SizeOf(handle);
  if (!size.ok()) return Fail("Cannot get size of locked file handle: %p", handle);
  char* const room = data.reserve_add(*size);
  if (room == nullptr) return Fail("Locked file handle cannot be read: %p", handle);

  const Transfer read = static_cast<File*>(handle)->ReadAt(0, room, *size);
  // Adding nothing still puts the terminator back.
  data.added(read.count == *size ? read.count : 0);
  if (!read.ok()) return Fail("Locked file handle cannot be read: %p", handle);
  return read.count == *size || Fail("Not enough (%u < %u) bytes read from locked file handle: %p",
                                     Shown(read.count), Shown(*size), handle);
}

bool RmWriteFullLockedFile(void* handle, const buff_of<char>& data) {
  if (handle == nullptr) return Fail("Wrong lockhandle to write");
  const Result<uint64_t> size = SizeOf(handle);
  if (!size.ok()) return Fail("Cannot move to begin(w) of locked file handle: %p", handle);

  const File& file = *static_cast<File*>(handle);
  const Transfer written = Overwrite(file, *size, 0, data);
  if (written.ok()) {
    return data.size() >= *size || (file.Resize(data.size()).ok() && file.Sync().ok()) ||
           Fail("Cannot truncate locked file handle: %p", handle);
  }
  if (written.count == 0) return Fail("Locked file handle cannot be written: %p", handle);
  return Fail("Not enough (%u < %u) bytes written to locked file handle: %p", Shown(written.count),
              Shown(data.size()), handle);
}

bool RmAppendLockedFile(void* handle, const buff_of<char>& data) {
  if (handle == nullptr) return Fail("Wrong lockhandle to append");
  const Result<uint64_t> size = SizeOf(handle);
  if (!size.ok()) return Fail("Cannot move to end of locked file handle: %p", handle);

  const Transfer written = Overwrite(*static_cast<File*>(handle), *size, *size, data);
  if (written.ok()) return true;
  if (written.count == 0) return Fail("Locked file handle cannot be appended: %p", handle);
  return Fail("Not enough (%u < %u) bytes appended to locked file handle: %p", Shown(written.count),
              Shown(data.size()), handle);
}
