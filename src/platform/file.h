// An open file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/result.h"

struct stat;

namespace qel::platform {

// Another open of the file stands against this one. Where no finer code exists, both of these mean
// "access denied".
inline constexpr int kSharingViolation = EBUSY;
// Another open of the file holds a part of the region.
inline constexpr int kLockViolation = EAGAIN;

// Permission bits of a new file, before the process's mask.
inline constexpr unsigned kOrdinaryFile = 0666;
inline constexpr unsigned kPrivateFile = 0600;
// A file without any of these is read-only, also for root.
inline constexpr unsigned kWritePermissions = 0222;

enum class Access { kRead = 1, kWrite = 2, kReadWrite = 3 };

// What other opens of the file may not do while this one lasts.
enum class Share { kDenyNone = 0, kDenyRead = 1, kDenyWrite = 2, kExclusive = 3 };

enum class Disposition {
  kOpenExisting,
  kOpenAlways,    // Creates a missing file.
  kCreateAlways,  // Creates a missing file and empties an existing one.
  kCreateNew,     // EEXIST for an existing file.
};

struct OpenOptions {
  Access access = Access::kRead;
  Disposition disposition = Disposition::kOpenExisting;
  Share share = Share::kDenyNone;
  bool append = false;         // Every write goes to the end, whatever its offset.
  bool write_through = false;  // A write returns when its data is on the medium.
  unsigned permissions = kOrdinaryFile;
  bool ignore_sharing = false;  // For a glance that neither heeds nor hinders other opens.
  bool wary = false;            // Refuses a link as the last name, and does not wait for a pipe.
  // The whole content follows, so what a replacement in place left unfinished is not finished
  // first (see in_place_replacement.h). Emptying the file supersedes it too.
  bool replacing = false;
  bool no_wait = false;  // Does not wait for a pipe's writer.
};

// Equal for two names or opens of one file.
struct FileIdentity {
  uint64_t device;
  uint64_t node;

  auto operator<=>(const FileIdentity&) const = default;  // NOLINT(modernize-use-nullptr)
};

struct FileStatus {
  static FileStatus From(const struct ::stat& status);

  FileIdentity identity;
  uint64_t size;
  // Seconds since 1970.
  int64_t access_time;
  int64_t modification_time;
  int64_t change_time;
  unsigned mode;  // The system's type and permission bits.
  bool is_folder;
  bool is_regular;
  bool read_only;
  uint32_t owner;  // The system's user id.
};

// How far a read or a write came. A read that is short without a failure has met the end.
struct [[nodiscard]] Transfer {
  bool ok() const { return status.ok(); }
  int error() const { return status.error(); }

  size_t count = 0;
  Status status = {};
};

// What a reader that takes a file whole takes at most from one that tells no size.
inline constexpr uint64_t kMostUnsizedBytes = UINT32_MAX;

// Owns a descriptor. Threads may share one for everything but Read, Write, Seek and Close.
class File {
 public:
  // EACCES for a folder and for writing to a read-only file. A refused open leaves the file whole.
  static Result<File> Open(std::string_view path, const OpenOptions& options = {});

  // Owns a descriptor of a regular file that the platform layer opened itself, without a share
  // mode.
  static File Adopt(int descriptor);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() { (void)Close(); }

  bool is_open() const { return descriptor_ >= 0; }
  // False for pipes and terminals, which serve Read and Write only.
  bool is_seekable() const { return seekable_; }
  // For the platform layer alone.
  int descriptor() const { return descriptor_; }
  // Gives up the descriptor, with its share mode and locks, to the caller.
  int Release() { return std::exchange(descriptor_, -1); }

  // At an offset; the file's position stays.
  Transfer ReadAt(uint64_t offset, void* buffer, size_t size) const;
  Transfer WriteAt(uint64_t offset, const void* data, size_t size) const;

  // At the file's position, which advances.
  Transfer Read(void* buffer, size_t size);
  Transfer Write(const void* data, size_t size);
  Transfer Write(std::string_view text) { return Write(text.data(), text.size()); }
  Status Seek(uint64_t position);

  Result<FileStatus> GetStatus() const;
  Result<uint64_t> Size() const;
  // How much a read from the start to the end takes at most. A file that grows while it is read
  // might never end, as the log of a traced process does by a line for each read, so a file is read
  // up to the size it has now. One that tells no size, such as a pipe, or 0, as the kernel's own
  // files do, is read to its end up to kMostUnsizedBytes.
  uint64_t SizeToRead() const;
  // Cuts the file or extends it with zeros.
  Status Resize(uint64_t size) const;
  // Returns when what was written is on the medium.
  Status Sync() const;

  // Takes a region for this open alone, without waiting. It keeps others from locking the region,
  // not from reading or writing it. An empty region is always free.
  Status Lock(uint64_t offset, uint64_t size) const;
  Status Unlock(uint64_t offset, uint64_t size) const;

  // The descriptor is gone even when this fails. Closing a closed file succeeds.
  Status Close();

 private:
  int descriptor_ = -1;
  uint32_t opener_ = 0;  // The process that may give up the locks.
  bool seekable_ = false;
};

// kSharingViolation while another open of the file denies reading or writing it. The system removes
// and renames a file whatever its opens deny, so a removal, a rename or a replacement asks first,
// as an open that reads and writes and denies nothing would. A link is no open of its target. For a
// file that this process may not or cannot open, the system's list of all locks tells.
Status CheckRemovable(std::string_view path);
// The same as a claim that lasts while the result is open, so that nobody who would have been
// refused comes in between the check and the removal, rename or replacement. Empty where the file
// cannot be opened for reading.
Result<File> ClaimRemoval(std::string_view path);

}  // namespace qel::platform
