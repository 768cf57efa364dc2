// Adding files and folders to an archive.

#include <qeldiag/files/archive.h>
#include <qeldiag/files/file_api.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>

#include "diagnostics/errors/api_log_scope.h"
#include "diagnostics/errors/record_error.h"
#include "files/error_mapping.h"
#include "files/read_handle.h"
#include "files/zip/member_name.h"
#include "files/zip/zip_writer.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "runtime/log_line.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"
#include "runtime/text/transcode.h"

namespace qel::zip {
namespace {

constexpr size_t kPieceSize = 16384;
constexpr int kHighestLevel = 9;
constexpr int kDefaultLevel = -1;

// Some programs believe a name to be UTF-8 only if it is said to come from Unix, which then needs
// a Unix file mode too.
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint32_t kUnixRegularFile = 0100644U << 16;

QELERR Logged(QELERR code, LogFormat line) {
  LogTrace(kFileManagerModule, line);
  return code;
}

// A time outside the format's 128 years becomes the nearest one inside.
uint32_t ToDosTime(int64_t seconds) {
  constexpr int kFirstYear = 1980;
  constexpr int kLastYear = kFirstYear + 127;
  platform::WallClock at = platform::ToWallClock({seconds, 0});
  if (at.year < kFirstYear) at = {kFirstYear, 1, 1, 0, 0, 0, 0};
  if (at.year > kLastYear) at = {kLastYear, 12, 31, 23, 59, 59, 0};
  const uint32_t date = (at.year - kFirstYear) << 9 | at.month << 5 | at.day;
  const uint32_t time = at.hour << 11 | at.minute << 5 | at.second / 2;
  return date << 16 | time;
}

std::optional<platform::FileStatus> StatusOnDisk(const std::string& path) {
  if (isQelSpecialPath(path.c_str())) return std::nullopt;
  const auto status = platform::GetStatus(path);
  return status.ok() ? std::optional(*status) : std::nullopt;
}

uint32_t QelZipFileTime(const std::string& path) {
  const auto status = path == "-" ? std::nullopt : StatusOnDisk(path);
  const bool known = status && status->modification_time != 0;
  return ToDosTime(known ? status->modification_time : platform::CalendarNow().seconds);
}

// The file from which a member's name is read in the end; any other name stays as it is.
std::string OutermostFile(std::string_view name) {
  while (const auto parts = ParseMemberName(name)) name = parts->file;
  return std::string(name);
}

class Adder {
 public:
  Adder(std::string archive, uint32_t mode, int level, const char* password)
      : archive_(std::move(archive)),
        replace_(mode & QELZIP_REPLACE),
        level_(level > kHighestLevel ? kDefaultLevel : level),
        password_(password),
        writer_(mode & QELZIP_LOWER_CASE ? SignatureCase::kLower : SignatureCase::kUpper) {}

  // Records its result.
  QELERR Run(const std::string& path, const std::string& inner_name) {
    const auto archive = StatusOnDisk(archive_);
    if (archive) archive_identity_ = archive->identity;
    // It would be replaced before it is read, or grow while it is. One of its members is loaded
    // before anything is written, so only replacing harms that.
    if (IsTheArchive(replace_ ? OutermostFile(path) : path)) {
      return RecordError(API_PARAMETER_ERR, archive_.c_str());
    }
    const std::optional<QELERR> result = isQelSpecialPath(archive_.c_str()) ? std::nullopt
                                         : replace_ ? Replace(path, inner_name, archive.has_value())
                                                    : AddInPlace(path, inner_name);
    if (!result) return RecordError(Logged(FILE_CREATE_ERR, "ZIP_CREATE_ERR"), archive_.c_str());
    return RecordError(*result);
  }

 private:
  bool IsTheArchive(const std::string& path) const {
    const auto file = StatusOnDisk(path);
    return file && file->identity == archive_identity_;
  }

  // Nothing when the archive cannot be opened.
  std::optional<QELERR> AddInPlace(const std::string& path, const std::string& inner_name) {
    if (!writer_.Open(archive_.c_str())) return std::nullopt;
    return AddAndClose(path, inner_name);
  }

  // The new archive is written beside the old one, whose place it takes once it is whole. Any
  // failure, be it a file that cannot be opened or read or a failed write, leaves the old one as it
  // was. Without an old one, a file that cannot be read leaves a short member, as in an add.
  std::optional<QELERR> Replace(const std::string& path, const std::string& inner_name,
                                bool replaces) {
    std::optional<QELERR> result;
    const platform::Status status = platform::ReplaceFileWith(archive_, [&](platform::File& file) {
      if (!writer_.Open(file)) return platform::Status(EIO);
      result = AddAndClose(path, inner_name);
      if (*result == FILE_WRITE_ERR || (replaces && *result != QEL_OK)) {
        return platform::Status(EIO);
      }
      // The old archive gives way only to one that is safely on the medium.
      return replaces ? file.Sync() : platform::Status();
    });
    // Another writer of the same archive holds it, or the name that the new one needs, before or
    // after the new one was written.
    const bool shared = status.error() == platform::kSharingViolation;
    if (!result && shared) return Logged(FILE_ACCESS_ERR, "ZIP_CREATE_ERR");
    if (!result || *result != QEL_OK) return result;
    if (status.ok()) return result;
    if (shared) return Logged(FILE_ACCESS_ERR, "ZIP_CLOSE_ERR");
    return Logged(FILE_WRITE_ERR, "ZIP_CLOSE_ERR");
  }

  QELERR AddAndClose(const std::string& path, const std::string& inner_name) {
    QELERR result = Add(path, inner_name);
    if (!writer_.Close()) result = Logged(FILE_WRITE_ERR, "ZIP_CLOSE_ERR");
    return result;
  }

  QELERR Add(const std::string& path, const std::string& inner_name) noexcept try {
    const auto status = StatusOnDisk(path);
    if (!status || !status->is_folder) {
      if (!inner_name.empty()) return QelZipAddFile(path, inner_name);
      return QelZipAddFile(path, path.substr(path.find_last_of("/:\\") + 1));
    }
    const bool closed = inner_name.empty() || IsSlash(inner_name.back());
    return QelZipAddFolder(path, closed ? inner_name : inner_name + '/');
  } catch (const std::bad_alloc&) {
    return FILE_WRITE_ERR;
  }

  QELERR QelZipAddFolder(const std::string& folder, const std::string& prefix) {
    const auto entries = platform::Search(platform::JoinPath(folder, "*"));
    if (!entries.ok()) return QelErrnoToError(entries.error(), FILE_OPEN_ERR);
    for (const platform::FolderEntry& entry : *entries) {
      const std::string path = platform::JoinPath(folder, entry.name);
      if (PassesOver(entry, path)) continue;
      LogTrace(kFileManagerModule, entry.is_folder ? "Dir  to zip: %s" : "File to zip: %s",
               path.c_str());
      const QELERR result = entry.is_folder ? QelZipAddFolder(path, prefix + entry.name + '/')
                                            : QelZipAddFile(path, prefix + entry.name);
      if (result != QEL_OK) return result;
    }
    return QEL_OK;
  }

  bool PassesOver(const platform::FolderEntry& entry, const std::string& path) const {
    if (entry.is_folder) return entry.is_link || platform::IsDotName(entry.name);
    // Reading a pipe or a device might never end.
    const auto status = StatusOnDisk(path);
    return status && (!status->is_regular || status->identity == writer_.identity() ||
                      status->identity == archive_identity_);
  }

  QELERR QelZipAddFile(const std::string& path, std::string name) {
    std::ranges::replace(name, '\\', '/');
    LogTrace(kFileManagerModule, "Name in ZIP: [%s]", name.c_str());
    if (!writer_.OpenEntry(Describe(path, name))) {
      return Logged(FILE_WRITE_ERR, "ZIP_CREATEFILE_ERR");
    }
    const QELERR result = CopyIntoEntry(path);
    return writer_.CloseEntry() ? result : Logged(FILE_WRITE_ERR, "ZIP_CLOSEFILE_ERR");
  }

  NewEntry Describe(const std::string& path, std::string_view name) const {
    NewEntry entry{name, QelZipFileTime(path), level_, password_};
    if (!std::ranges::all_of(name, IsAscii<char>)) {
      entry.version_made_by |= kMadeOnUnix;
      entry.external_attributes = kUnixRegularFile;
      // A name on disk may be any bytes, and a false claim makes readers refuse the whole archive.
      if (utf::IsValid(name)) entry.flags = kUtf8Name;
    }
    return entry;
  }

  QELERR CopyIntoEntry(const std::string& path) {
    ReadHandle file;
    if (const QELERR result = file.Open(path.c_str()); result != QEL_OK) {
      return Logged(result, "FILE_OPEN_ERR");
    }
    LogTrace(kFileManagerModule, "Ok");
    // What tells no size is read up to what a member may hold, and then the member is refused.
    uint64_t left = file.SizeToRead(kOverflow32);
    std::string_view piece;
    while (left > 0) {
      const QELERR result = file.Read(std::span(buffer_).first(std::min(left, kPieceSize)), piece);
      if (result != QEL_OK) return Logged(result, "FILE_READ_ERR");
      if (piece.empty()) break;
      left -= piece.size();
      if (!writer_.Write(piece)) return Logged(FILE_WRITE_ERR, "ZIP_WRITE_ERR");
    }
    return QEL_OK;
  }

  const std::string archive_;
  const bool replace_;
  const int level_;
  const char* const password_;
  QelZipWriter writer_;
  std::optional<platform::FileIdentity> archive_identity_;  // Of the file that bore its name.
  std::array<char, kPieceSize> buffer_;
};

// Null stays null.
class WideName {
 public:
  explicit WideName(const char* name) {
    if (name != nullptr) text_ = ToUtf16(name);
  }
  const char16_t* get() const { return text_ ? text_->c_str() : nullptr; }

 private:
  std::optional<std::u16string> text_;
};

}  // namespace
}  // namespace qel::zip

QELERR kQelZipZipW(const char16_t* zipName, uint32_t mode, const char16_t* fileName,
                   const char16_t* interName, int level, const char* pWd) {
  using namespace qel;
  const CApiLogScope trace("kQelZipZip", kFileManagerModule);
  trace.Enter("zipName=%S, mode=%d, fileName=%S, interName=%S, level=%d, pWd=%p", zipName, mode,
              fileName, interName, level, pWd);
  if (zipName == nullptr || fileName == nullptr) {
    return trace.Return(RecordError(API_PARAMETER_ERR));
  }
  try {
    const std::string path(platform::WithoutFinalSeparators(ToUtf8(fileName)));
    const std::string inner_name = ToUtf8(interName != nullptr ? interName : u"");
    return trace.Return(zip::Adder(ToUtf8(zipName), mode, level, pWd).Run(path, inner_name));
  } catch (const std::bad_alloc&) {
    return trace.Return(RecordError(FILE_CREATE_ERR));
  }
}

QELERR kQelZipZipU8(const char* zipName, uint32_t mode, const char* fileName, const char* interName,
                    int level, const char* pWd) try {
  using qel::zip::WideName;
  return kQelZipZipW(WideName(zipName).get(), mode, WideName(fileName).get(),
                     WideName(interName).get(), level, pWd);
} catch (const std::bad_alloc&) {
  return qel::RecordError(FILE_CREATE_ERR);
}
