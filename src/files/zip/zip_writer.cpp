/*
 * Writes members into an archive, each in one pass: data is counted into a CRC, deflated or copied
 * into a buffer, encrypted there if there is a password, and flushed to its place behind the gap
 * for the local header. QelZipWriter keeps one MemberWriter from OpenEntry to CloseEntry. Closing
 * writes the last data, a descriptor if flagged and the local header, and only then lists the
 * member with the output, so one that fails earlier is not listed.
 */
#include "files/zip/zip_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "files/zip/zip_cipher.h"
#include "files/zip/zlib_stream.h"
#include "platform/byte_order.h"
#include "platform/entropy.h"

namespace qel::zip {
namespace {

constexpr size_t kBufferSize = 65536;
constexpr uint16_t kTextAttribute = 1;

uint16_t LevelFlags(int level) {
  if (level >= 8) return kBestDeflate;
  if (level == 2) return kFastDeflate;
  return level == 1 ? kFastestDeflate : 0;
}

CentralHeader HeaderFor(const NewEntry& entry) {
  // Readers check a password against the CRC, which is not known before the data is written; with
  // a descriptor they check it against the time.
  const uint16_t secrecy = entry.password != nullptr ? kEncrypted | kHasDescriptor : 0;
  // CRC and sizes stay 0 until Finish knows them. The name's size fits 16 bits because OpenEntry
  // refuses longer names.
  return {
      .version_made_by = entry.version_made_by,
      .member = {.flags = static_cast<uint16_t>(entry.flags | LevelFlags(entry.level) | secrecy),
                 .method = entry.level == 0 ? kStored : kDeflated,
                 .dos_time = entry.dos_time,
                 .name_size = static_cast<uint16_t>(entry.name.size())},
      .external_attributes = entry.external_attributes};
}

std::string EncodeCentralRecord(CentralHeader header, std::string_view name, uint64_t local_offset,
                                SignatureCase letters) {
  std::string extra_field;
  header.local_header_offset = ValueOrOverflow<uint32_t>(local_offset);
  // An offset of 5 GiB leaves all ones in the field and goes into a 12-byte block: the id, the
  // size 8 and the offset itself. Exactly 0xFFFFFFFF goes there too, since the field alone would
  // read as the marker.
  if (header.local_header_offset == kOverflow32) {
    platform::AppendLittle<uint16_t>(extra_field, kZip64BlockId);
    platform::AppendLittle<uint16_t>(extra_field, sizeof local_offset);
    platform::AppendLittle<uint64_t>(extra_field, local_offset);
    header.version_made_by = header.member.version_needed = kZip64Version;
  }
  header.member.extra_size = extra_field.size();
  return Encode(header, letters).append(name).append(extra_field);
}

}  // namespace

// The data goes out first, behind room for the local header, which is written once it is known.
class QelZipWriter::MemberWriter {
 public:
  MemberWriter(ArchiveOutput& output, const NewEntry& entry)
      : output_(output),
        header_(HeaderFor(entry)),
        name_(entry.name),
        data_position_(output.next_member_position() + LocalHeader::kSize + name_.size()) {}

  bool Start(const NewEntry& entry) {
    if (deflated() && deflater_.Start(Wrapper::kNone, entry.level) != Z_OK) return false;
    return entry.password == nullptr || StartEncrypting(entry.password);
  }

  bool Write(std::string_view data) {
    header_.member.crc = UpdateCrc(header_.member.crc, data);
    size_ += data.size();
    // One failure sticks: later writes and Finish fail as well.
    failed_ = failed_ || !(deflated() ? Deflate(data, Z_NO_FLUSH) : Copy(data));
    return !failed_;
  }

  bool Finish(SignatureCase letters) {
    if (failed_ || (deflated() && !Deflate({}, Z_FINISH)) || !Flush()) return false;
    // Both must stay below the highest 32-bit value, which is the zip64 marker. With a password,
    // flushed_ includes the 12 bytes of salt.
    if (std::max(size_, flushed_) >= kOverflow32) return false;
    LocalHeader& local = header_.member;
    local.size = size_;
    local.compressed_size = flushed_;
    if (deflated() && deflater_.saw_text()) header_.internal_attributes = kTextAttribute;

    uint64_t end = data_position_ + flushed_;
    if (local.flags & kHasDescriptor) {
      const std::string descriptor =
          Encode(DataDescriptor{local.crc, local.compressed_size, local.size}, letters);
      if (!output_.WriteAt(end, descriptor)) return false;
      end += descriptor.size();
    }
    const uint64_t start = output_.next_member_position();
    if (!output_.WriteAt(start, Encode(local, letters) + name_)) return false;
    output_.AddMember(EncodeCentralRecord(header_, name_, start - output_.prefix(), letters), end);
    return true;
  }

 private:
  bool deflated() const { return header_.member.method == kDeflated; }
  std::span<char> room() { return std::span(buffer_).subspan(filled_); }

  bool StartEncrypting(std::string_view password) {
    cipher_.emplace(password);
    std::array<char, ZipCipher::kHeaderSize> salt;
    if (!platform::FillWithEntropy(std::as_writable_bytes(std::span(salt))).ok()) return false;
    // Readers compare this byte with the high byte of the time: a dos_time of 0x5A216C40 gives
    // 0x6C. Copy then takes the salt past the deflater, the CRC and size_, which cover only the
    // member's own data.
    salt.back() = static_cast<char>(header_.member.dos_time >> 8);
    return Copy({salt.data(), salt.size()});
  }

  bool Copy(std::string_view data) {
    while (!data.empty()) {
      if (room().empty() && !Flush()) return false;
      const size_t count = data.copy(room().data(), room().size());
      filled_ += count;
      data.remove_prefix(count);
    }
    return true;
  }

  // With Z_NO_FLUSH it ends when the input is used up, though zlib may still hold output back;
  // with Z_FINISH it goes on without input until Z_STREAM_END.
  bool Deflate(std::string_view data, int flush) {
    while (flush == Z_FINISH || !data.empty()) {
      if (room().empty() && !Flush()) return false;
      const auto [code, produced] = deflater_.Deflate(data, room(), flush);
      filled_ += produced;
      if (code != Z_OK) return code == Z_STREAM_END;
    }
    return true;
  }

  bool Flush() {
    // Encrypts in place, each byte once and in file order, because the cipher's keys depend on all
    // the bytes before.
    const std::span bytes = std::span(buffer_).first(std::exchange(filled_, 0));
    if (cipher_) cipher_->Encrypt(bytes);
    const uint64_t position = data_position_ + flushed_;
    flushed_ += bytes.size();
    return output_.WriteAt(position, {bytes.data(), bytes.size()});
  }

  ArchiveOutput& output_;
  CentralHeader header_;
  // A copy, since the entry's view need not outlast OpenEntry. It must be declared before
  // data_position_, whose initializer uses its size.
  const std::string name_;
  const uint64_t data_position_;
  uint64_t size_ = 0;
  uint64_t flushed_ = 0;
  bool failed_ = false;
  std::optional<ZipCipher> cipher_;
  Deflater deflater_;
  size_t filled_ = 0;
  std::array<char, kBufferSize> buffer_;
};

QelZipWriter::QelZipWriter(SignatureCase letters) : letters_(letters) {}

// Defined here because the header only declares MemberWriter, and unique_ptr needs the whole type
// to delete it.
QelZipWriter::~QelZipWriter() = default;

bool QelZipWriter::OpenEntry(const NewEntry& entry) {
  if (entry.name.size() > kOverflow16) return false;
  member_ = std::make_unique<MemberWriter>(output_, entry);
  return member_->Start(entry);
}

bool QelZipWriter::Write(std::string_view data) { return member_->Write(data); }

// Lets go of the member whether or not Finish succeeds, so each CloseEntry needs an OpenEntry of
// its own.
bool QelZipWriter::CloseEntry() { return std::exchange(member_, nullptr)->Finish(letters_); }

}  // namespace qel::zip
