/*
 * Gives the compound file code sector-based access to a file and turns system errors into storage
 * codes. Results of file calls pass through Checked, which throws a Failure; the caller names the
 * code for errors without a translation of their own. Offsets exclude the header, which takes up a
 * whole sector's worth of bytes. The size is cached in `end_`, which is cleared before a write or
 * resize and set again only on success.
 */
#include "platform/compound/sector_file.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace qel::platform::compound {
namespace {

constexpr uint64_t kZeroBlockSize = 64 * 1024;

HRESULT ToStorageError(int error, HRESULT otherwise) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return STG_E_FILENOTFOUND;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case EACCES:
    case EPERM:
    case EROFS:
      return STG_E_ACCESSDENIED;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    case kSharingViolation:
      return STG_E_SHAREVIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
      return STG_E_INVALIDNAME;
    default:
      return otherwise;
  }
}

// Passes on a Status, a Result or a Transfer that is no failure.
template <class Outcome>
Outcome Checked(Outcome outcome, HRESULT otherwise) {
  if (!outcome.ok()) throw Failure{ToStorageError(outcome.error(), otherwise)};
  return outcome;
}

void CheckWrite(const auto& outcome) { (void)Checked(outcome, STG_E_WRITEFAULT); }

File OpenFile(std::string_view path, const OpenOptions& options) {
  return std::move(*Checked(File::Open(path, options), STG_E_READFAULT));
}

// May return fewer bytes than asked for; the callers decide what that means.
size_t ReadAt(const File& file, uint64_t offset, void* buffer, size_t size) {
  return Checked(file.ReadAt(offset, buffer, size), STG_E_READFAULT).count;
}

bool StartsWithSignature(const File& file) {
  // No byte of kSignature is zero, so a file that is too short or cannot be seeked does not match.
  Signature signature = {};
  if (file.is_seekable()) ReadAt(file, 0, &signature, sizeof signature);
  return signature == kSignature;
}

// The sector size decides the version: there are files whose version field says otherwise.
bool IsSupported(const Header& header) {
  return header.byte_order == kLittleEndianMark &&
         (header.sector_shift == kVersion3SectorShift ||
          header.sector_shift == kVersion4SectorShift) &&
         header.mini_sector_shift == kMiniSectorShift &&
         header.mini_stream_cutoff == kMiniStreamCutoff;
}

}  // namespace

SectorFile SectorFile::Open(std::string_view path, Access access, Share share) {
  File file = OpenFile(path, {.access = access, .share = share});
  // Tested before the rest of the header, so that a file of another kind gets a different code
  // from a damaged compound file.
  Require(StartsWithSignature(file), STG_E_FILEALREADYEXISTS);
  Header header;
  RequireIntact(ReadAt(file, 0, &header, sizeof header) == sizeof header && IsSupported(header));
  return {std::move(file), header};
}

SectorFile SectorFile::Create(std::string_view path, Share share) {
  const OpenOptions options = {Access::kReadWrite, Disposition::kCreateAlways, share};
  // The default header means version 3 and 512-byte sectors. It exists only in memory until
  // WriteHeader.
  return {OpenFile(path, options), Header()};
}

bool SectorFile::HasSignature(std::string_view path) {
  const Result<FileStatus> status = GetStatus(path);
  // Falling back to S_OK keeps other errors from looking like a missing file; they throw in the
  // next statement.
  if (ToStorageError(status.error(), S_OK) == STG_E_FILENOTFOUND) return false;
  return Checked(status, STG_E_READFAULT)->is_regular &&
         StartsWithSignature(OpenFile(path, {.ignore_sharing = true}));
}

FileIdentity SectorFile::Identity() const {
  return Checked(file_.GetStatus(), STG_E_READFAULT)->identity;
}

void SectorFile::Read(Extent extent, void* buffer) const {
  // With 512-byte sectors, sector 3 has offset 1536 here and lies at byte 2048 of the file. A
  // short read means that a sector is missing, so it is reported as corruption.
  RequireIntact(ReadAt(file_, sector_size() + extent.offset, buffer, extent.size) == extent.size);
}

void SectorFile::Write(Extent extent, const void* data) {
  WriteAt(extent.offset, data, extent.size);
}

void SectorFile::Fill(Extent extent) { WriteZeros(extent.offset, extent.size); }

void SectorFile::Zero(Extent extent, uint64_t written_end) {
  const uint64_t end = extent.offset + extent.size;
  // For 1024 bytes at 1024 with `written_end` at 1536 and a larger file, only the first 512 are
  // written. If `written_end` lies before the extent, the clamp gives its start and nothing is
  // written.
  const uint64_t stale_end = std::clamp(std::min(written_end, Size()), extent.offset, end);
  WriteZeros(extent.offset, stale_end - extent.offset);
  if (Size() < end) Resize(end);
}

void SectorFile::WriteHeader(const Header& header) {
  CheckWrite(file_.WriteAt(0, &header, sizeof header));
  // Kept only after the write succeeded, so header() does not run ahead of the file.
  header_ = header;
}

// Nobody else may write to the file, so its size is asked for once.
uint64_t SectorFile::Size() const {
  if (!end_) {
    const uint64_t size = *Checked(file_.Size(), STG_E_READFAULT);
    // A file of 1536 bytes with 512-byte sectors has 1024 after the header; one shorter than a
    // sector gives 0 instead of wrapping round.
    end_ = size - std::min<uint64_t>(size, sector_size());
  }
  return *end_;
}

void SectorFile::Resize(uint64_t size) {
  end_.reset();
  CheckWrite(file_.Resize(sector_size() + size));
  end_ = size;
}

void SectorFile::Sync() { CheckWrite(file_.Sync()); }

// A failure may have written part, so the end is asked for again.
void SectorFile::WriteAt(uint64_t offset, const void* data, uint64_t size) {
  // Must be read before the reset, or Size() would have to ask the system again. Writing 1024
  // bytes at 1536 moves an end of 2048 to 2560, while a write inside the file leaves it as it is.
  const uint64_t end = Size();
  end_.reset();
  CheckWrite(file_.WriteAt(sector_size() + offset, data, size));
  end_ = std::max(end, offset + size);
}

void SectorFile::WriteZeros(uint64_t offset, uint64_t size) {
  const std::vector<char> zeros(std::min(size, kZeroBlockSize));
  // 150000 bytes go out as 65536, 65536 and 18928. For a size of 0 the block is empty, but the
  // loop does not start.
  for (const uint64_t end = offset + size; offset < end; offset += zeros.size())
    WriteAt(offset, zeros.data(), std::min<uint64_t>(zeros.size(), end - offset));
}

}  // namespace qel::platform::compound
