#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "files/zip/archive_input.h"
#include "files/zip/zip_cipher.h"
#include "files/zip/zip_reader.h"
#include "files/zip/zlib_stream.h"

namespace qel::zip {

// Delivers the data of one member: decrypted, inflated, and never more than its stated size.
class MemberReader {
 public:
  explicit MemberReader(QelZipReader& archive) : archive_(archive) {}

  // Once for each object: opens the archive's current entry. A password that is not null is applied
  // unchecked, so a wrong one shows only as bad data.
  [[nodiscard]] bool Open(const char* password);

  // A bzip2 member is not decoded: its bytes come as they are stored.
  bool raw() const { return method_ == kBzip2; }

  // How much is still due, by the archive's word.
  uint64_t remaining() const { return remaining_; }

  // Whether the data bears that word out: the stored bytes that are left would yield about as much,
  // going by those decoded so far.
  bool remaining_is_plausible() const;

  // Fills `output` as far as the data goes, so 0 is its end, even if more is due. Nothing for
  // damage or a failed read.
  std::optional<size_t> Read(std::span<char> output);

  // Whether all of the member has been decoded and is not what was stored.
  bool crc_mismatch() const { return remaining_ == 0 && !raw() && crc_ != expected_crc_; }

 private:
  bool FindData(const ZipEntry& entry);
  bool StartDecrypting(std::string_view password, const ZipEntry& entry);
  std::optional<size_t> Fetch(std::span<char> bytes);
  std::optional<size_t> Inflate(std::span<char> output);

  QelZipReader& archive_;
  uint16_t method_ = kStored;
  uint64_t position_ = 0;   // Of the next stored byte in the file.
  uint64_t unfetched_ = 0;  // Stored bytes from there on.
  uint64_t fetched_ = 0;
  uint64_t delivered_ = 0;
  uint64_t remaining_ = 0;
  bool ended_ = false;
  uint32_t crc_ = 0;
  uint32_t expected_crc_ = 0;
  std::optional<ZipCipher> cipher_;
  Inflater inflater_;
  std::string_view input_;  // What the inflater has not yet taken of `block_`.
  std::array<char, ArchiveInput::kBlockSize> block_;
};

}  // namespace qel::zip
