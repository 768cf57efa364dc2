#include "files/handles/disk_file.h"

#include <algorithm>
#include <mutex>

#include "files/error_mapping.h"
#include "files/handles/handle_table.h"
#include "platform/buffered_file.h"

namespace qel::files {
namespace {

using platform::Access;
using platform::BufferedFile;
using platform::Disposition;
using platform::Result;
using platform::Status;

struct DiskMode {
  uint32_t bits;
  std::string_view text;  // What messages call it.
  platform::OpenOptions options;
};

constexpr DiskMode kDiskModes[] = {
    {QELF_READ, "rb", {Access::kRead}},
    {QELF_WRITE, "rb+", {Access::kReadWrite}},
    {QELF_READ | QELF_WRITE, "rb+", {Access::kReadWrite}},
    {QELF_CREATE | QELF_WRITE, "wb", {Access::kWrite, Disposition::kCreateAlways}},
    {QELF_CREATE | QELF_READ | QELF_WRITE, "wb+", {Access::kReadWrite, Disposition::kCreateAlways}},
    {QELF_APPEND, "a+", {Access::kReadWrite, Disposition::kOpenAlways, {}, /*append=*/true}},
};

const DiskMode* FindDiskMode(uint32_t bits) {
  for (const DiskMode& mode : kDiskModes) {
    if (mode.bits == bits) return &mode;
  }
  return nullptr;
}

bool IsTableFull() {
  const TableLock lock;
  return FindFreeQelSlot() == 0;
}

class DiskFile final : public OpenFile {
 public:
  // `separator` stands between the mode and the reason in the text of a failure.
  static Outcome Open(const char* name, const DiskMode& mode, uint64_t window,
                      std::string_view separator, HQELFILE& handle) {
    const auto failed = [&](QELERR code, std::string_view reason) {
      const std::string detail = std::string(mode.text).append(separator).append(reason);
      return Outcome::Failed(code, Described(name, detail));
    };
    // A file must not be emptied for a handle that cannot be had.
    if ((mode.bits & QELF_CREATE) == 0 || !IsTableFull()) {
      // The system would take a malformed "zip:" name for an ordinary one, and might create it.
      Result<BufferedFile> opened =
          isQelSpecialPath(name) ? Status(ENOENT) : BufferedFile::Open(name, mode.options);
      if (!opened.ok()) {
        return failed(QelErrnoToError(opened.status(), FILE_OPEN_ERR), ErrorText(opened.status()));
      }
      if (window != 0 && !opened->Seek(window).ok()) return Outcome::Failed(FILE_SEEK_ERR, name);
      auto file = std::make_unique<DiskFile>(name, window, std::move(*opened));
      const TableLock lock;
      handle = FindFreeQelSlot();
      if (handle != 0) FillSlot(handle, std::move(file));
    }
    return handle != 0 ? Outcome::Traced() : failed(FILE_OPEN_ERR, "Too many open files");
  }

  DiskFile(std::string_view name, uint64_t window, BufferedFile file)
      : OpenFile(name, window), file_(std::move(file)) {}

  Outcome Read(void* buffer, uint32_t size, uint32_t& count) override {
    if (buffer == nullptr && size != 0) return Conclude(Status(EINVAL), FILE_READ_ERR);
    const platform::Transfer read = Locked([&] { return file_.Read(buffer, size); });
    count = read.count;
    return Conclude(read.status, FILE_READ_ERR).WithReturnLine();
  }

  bool ReadBuffered(void* buffer, uint32_t size) override {
    if (buffer == nullptr) return false;
    return Locked([&] { return file_.ReadAhead(buffer, size); });
  }

  Outcome Write(const void* data, uint32_t size, uint32_t& count) override {
    if (data == nullptr && size != 0) return Conclude(Status(EINVAL), FILE_WRITE_ERR);
    const platform::Transfer written = Locked([&] { return file_.Write(data, size); });
    count = written.count;
    return Conclude(written.status, FILE_WRITE_ERR);
  }

  Outcome Seek(int64_t position, uint32_t origin) override {
    const Status status = Locked([&] {
      switch (origin) {
        case QEL_SEEK_SET:
          return file_.Seek(Absolute(position));
        case QEL_SEEK_CUR:
          return file_.Seek(position, platform::Origin::kCurrent);
        case QEL_SEEK_END:
          return file_.Seek(position, platform::Origin::kEnd);
        default:
          return Status(EINVAL);
      }
    });
    if (status.ok()) return Outcome::Quiet();
    return Outcome::Failed(FILE_SEEK_ERR, Described(name_, ErrorText(status)));
  }

  Outcome Tell(uint64_t& position) override {
    if (!file_.file().is_seekable()) return Conclude(Status(ESPIPE), FILE_ERR);
    position = file_.position() - window_;
    return Outcome::Quiet();
  }

  Outcome GetSize(uint64_t& size) override {
    if (!file_.file().is_seekable()) return Conclude(Status(ESPIPE), FILE_ERR);
    const Result<uint64_t> whole = Locked([&] { return file_.Size(); });
    if (whole.ok()) size = std::max(*whole, window_) - window_;
    return Conclude(whole.status(), FILE_ERR);
  }

  Outcome SetSize(int64_t size) override {
    // Behind a window, a negative size would cut into bytes that are not this handle's.
    if (size < kSizeAtPosition) return Outcome::Traced(FILE_WRITE_ERR);
    const uint64_t whole = size == kSizeAtPosition ? file_.position() : Absolute(size);
    const Status status = Locked([&] { return file_.Resize(whole); });
    return Outcome::Traced(status.ok() ? QEL_OK : QelErrnoToError(status, FILE_WRITE_ERR));
  }

  Outcome Commit() override {
    return Conclude(Locked([&] { return file_.Flush(); }), FILE_WRITE_ERR);
  }

  Outcome OpenAtPosition(uint32_t mode, HQELFILE& handle) override {
    const DiskMode* const disk_mode = mode != QELF_APPEND ? FindDiskMode(mode) : nullptr;
    if (disk_mode == nullptr) return Outcome::Failed(FILE_SYNTAX_ERR, name_);
    if (Outcome flushed = Commit(); !flushed.ok()) return flushed;
    if (!file_.file().is_seekable()) return Outcome::Quiet(FILE_ERR);
    return Open(name_.c_str(), *disk_mode, file_.position(), "; ", handle);
  }

  Outcome Close(HQELFILE handle) override {
    const std::unique_ptr<OpenFile> self = [&] {
      const TableLock lock;
      return FreeSlot(handle);
    }();
    return Conclude(file_.Close(), FILE_WRITE_ERR);
  }

  void FlushAtExit() override {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock) file_.FlushOwn();
  }

 private:
  auto Locked(auto operation) -> decltype(operation()) {
    const std::lock_guard lock(mutex_);
    return operation();
  }

  Outcome Conclude(Status status, QELERR otherwise,
                   SourcePosition where = SourcePosition::Here()) const {
    if (status.ok()) return Outcome::Traced(QEL_OK, where);
    return Outcome::Failed(QelErrnoToError(status, otherwise), Described(name_, ErrorText(status)),
                           0, where);
  }

  // The handle has one user at a time, but the process may exit while that thread goes on.
  std::mutex mutex_;
  BufferedFile file_;
};

}  // namespace

Outcome OpenDiskFile(const char* name, uint32_t mode, HQELFILE& handle) {
  const DiskMode* const disk_mode = FindDiskMode(mode);
  if (disk_mode == nullptr) return Outcome::Failed(FILE_SYNTAX_ERR, name).WithReturnLine();
  return DiskFile::Open(name, *disk_mode, 0, ", ", handle);
}

}  // namespace qel::files
