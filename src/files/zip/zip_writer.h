#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "files/zip/archive_output.h"
#include "files/zip/zip_records.h"

namespace qel::zip {

struct NewEntry {
  std::string_view name;
  uint32_t dos_time = 0;
  int level = 0;                   // zlib's; 0 stores the data as it is.
  const char* password = nullptr;  // Null leaves it in the clear.
  uint16_t flags = 0;              // Besides those that follow from the above.
  uint16_t version_made_by = kBaseVersion;
  uint32_t external_attributes = 0;
};

// Writes members into an archive on disk. A member is in the archive whole or not at all, and those
// that were there before stay readable whatever fails. Operations throw for lack of memory.
class QelZipWriter {
 public:
  explicit QelZipWriter(SignatureCase letters);
  ~QelZipWriter();

  // One of these, once for each object: adding to an archive on disk, or a new one in an empty file
  // that the caller keeps open.
  [[nodiscard]] bool Open(const char* name) { return output_.Open(name); }
  [[nodiscard]] bool Open(const platform::File& file) { return output_.Open(file); }

  platform::FileIdentity identity() const { return output_.identity(); }

  // Write and CloseEntry may follow only a good OpenEntry. A member must stay below 4 GiB.
  [[nodiscard]] bool OpenEntry(const NewEntry& entry);
  [[nodiscard]] bool Write(std::string_view data);
  [[nodiscard]] bool CloseEntry();

  // Makes the closed entries part of the archive.
  [[nodiscard]] bool Close() noexcept { return output_.Close(letters_); }

 private:
  class MemberWriter;

  const SignatureCase letters_;
  ArchiveOutput output_;
  std::unique_ptr<MemberWriter> member_;
};

}  // namespace qel::zip
