#include <qeldiag/files/descriptors.h>
#include <qeldiag/files/file_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>

namespace {

// Twice as many as there are handles, because removing a memory file ends its handles but leaves
// their descriptors taken.
constexpr int kDescriptorCount = 1024;

// 0 marks a free descriptor.
constinit std::array<std::atomic<HQELFILE>, kDescriptorCount> g_handles;

constexpr bool InRange(int fd) { return fd >= 0 && fd < kDescriptorCount; }

uint32_t ModeOf(int flags) {
  const int access = flags & (QEL_O_WRONLY | QEL_O_RDWR);
  const uint32_t mode = access == QEL_O_WRONLY ? QELF_WRITE
                        : access == QEL_O_RDWR ? QELF_READ | QELF_WRITE
                                               : QELF_READ;
  return (flags & QEL_O_CREAT) != 0 ? mode | QELF_CREATE : mode;
}

// The value that `call(handle, &value)` delivers, or -1.
template <class Value>
int64_t Ask(int fd, auto call) {
  const HQELFILE handle = InRange(fd) ? g_handles[fd].load() : 0;
  Value value = 0;
  return handle != 0 && call(handle, &value) >= QEL_OK ? static_cast<int64_t>(value) : -1;
}

// A count must not come back negative.
uint32_t Countable(uint32_t size) { return std::min<uint32_t>(size, INT_MAX); }

}  // namespace

int _open_r(const char* name, int flags, int permission) {
  if ((permission & ~(QEL_S_IREAD | QEL_S_IWRITE)) != 0) return QEL_OPEN_INVALID;
  HQELFILE handle = 0;
  const QELERR result = kQelOpenU8(name, ModeOf(flags), &handle);
  if (result == FILE_SYNTAX_ERR || result == API_PARAMETER_ERR) return QEL_OPEN_INVALID;
  if (result < QEL_OK) return QEL_OPEN_FAILED;

  for (int fd = 0; fd < kDescriptorCount; ++fd) {
    if (fd == QEL_OPEN_FAILED || fd == QEL_OPEN_INVALID) continue;
    if (HQELFILE none = 0; g_handles[fd].compare_exchange_strong(none, handle)) return fd;
  }
  kQelClose(handle);
  return QEL_OPEN_FAILED;
}

void _close_r(int fd) {
  if (InRange(fd)) kQelClose(g_handles[fd].exchange(0));
}

int _read_r(int fd, void* buffer, uint32_t size) {
  return Ask<uint32_t>(fd, [&](HQELFILE handle, uint32_t* count) {
    return kQelRead(handle, buffer, Countable(size), count);
  });
}

int _write_r(int fd, const void* data, uint32_t size) {
  return Ask<uint32_t>(fd, [&](HQELFILE handle, uint32_t* count) {
    return kQelWrite(handle, data, Countable(size), count);
  });
}

int64_t _lseek_r(int fd, int64_t offset, int origin) {
  return Ask<uint64_t>(fd, [&](HQELFILE handle, uint64_t* position) {
    const QELERR moved = kQelSeek(handle, offset, origin);
    return moved < QEL_OK ? moved : kQelTell(handle, position);
  });
}

int64_t _tell_r(int fd) { return Ask<uint64_t>(fd, kQelTell); }

int64_t _filelength_r(int fd) { return Ask<uint64_t>(fd, kQelGetFileSize); }
