#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/zip/central_directory.h"
#include "files/zip/zip_records.h"
#include "platform/file.h"

namespace qel::zip {

// The file of an archive that is being written, and its central directory.
//
// New members go where the old directory is, and readers find a directory from the end of the file.
// So before a write would reach it, a spare copy of the old directory is put further out, and the
// file stays the archive that it was. Cutting the spare off, once the new directory stands, is the
// one step that changes that; a full disk or a dying process before it costs no old member.
class ArchiveOutput {
 public:
  ArchiveOutput() = default;
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  // One of these, once for each object. The first adds to the archive of that name, or creates it;
  // the second writes a new archive into an empty file that the caller keeps open.
  [[nodiscard]] bool Open(const char* name);
  [[nodiscard]] bool Open(const platform::File& file);

  platform::FileIdentity identity() const { return identity_; }
  uint64_t prefix() const { return directory_.prefix; }
  uint64_t next_member_position() const { return directory_.position(); }

  // At or after the next member's position.
  [[nodiscard]] bool WriteAt(uint64_t position, std::string_view bytes);

  // Takes what was written up to `end` as a member with that central record.
  void AddMember(std::string_view record, uint64_t end);

  // After a failure, an existing archive has its old members and none of the new ones.
  [[nodiscard]] bool Close(SignatureCase letters) noexcept;

 private:
  struct OldArchive {
    CentralDirectory directory;
    std::string tail;  // The file from its directory on.
    // Where the last whole copy of the directory begins, and where the file ends.
    uint64_t spare_position;
    uint64_t spare_end;
  };

  const platform::File& file() const { return borrowed_ != nullptr ? *borrowed_ : file_; }
  bool LoadOldArchive(uint64_t file_size);
  bool MoveSpareBeyond(uint64_t position);
  bool Commit(SignatureCase letters);
  void RollBack();

  platform::File file_;
  const platform::File* borrowed_ = nullptr;
  platform::FileIdentity identity_ = {};
  CentralDirectory directory_;
  std::string records_;
  uint64_t reach_ = 0;  // The file may be this long.
  std::optional<OldArchive> old_;
};

}  // namespace qel::zip
