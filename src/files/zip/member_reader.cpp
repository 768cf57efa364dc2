#include "files/zip/member_reader.h"

#include <algorithm>

namespace qel::zip {
namespace {

// How much better than its start the rest of a member may be believed to compress.
constexpr double kRatioTolerance = 2;

std::span<char> AtMost(std::span<char> bytes, uint64_t size) {
  return bytes.first(std::min(bytes.size(), size));
}

bool Agree(const LocalHeader& local, const ZipEntry& entry) {
  const LocalHeader& central = entry.header.member;
  if (local.method != central.method || local.name_size != central.name_size) return false;
  // Such a header was written before its data was known.
  if (local.flags & kHasDescriptor) return true;
  return local.crc == central.crc && (local.size == kOverflow32 || local.size == entry.size) &&
         (local.compressed_size == kOverflow32 || local.compressed_size == entry.compressed_size);
}

}  // namespace

bool MemberReader::Open(const char* password) {
  const ZipEntry* entry = archive_.entry();
  if (entry == nullptr || !FindData(*entry)) return false;
  if (password != nullptr && !StartDecrypting(password, *entry)) return false;
  method_ = entry->header.member.method;
  expected_crc_ = entry->header.member.crc;
  remaining_ = raw() ? unfetched_ : entry->size;
  if (method_ == kDeflated) return inflater_.Start(Wrapper::kNone);
  return method_ == kStored || raw();
}

bool MemberReader::remaining_is_plausible() const {
  const double used = fetched_ - input_.size();
  const double left = unfetched_ + input_.size();
  return delivered_ != 0 && remaining_ * used <= kRatioTolerance * delivered_ * left;
}

std::optional<size_t> MemberReader::Read(std::span<char> output) {
  output = AtMost(output, remaining_);
  size_t filled = 0;
  while (filled < output.size() && !ended_) {
    const std::span room = output.subspan(filled);
    const auto count = method_ == kDeflated ? Inflate(room) : Fetch(room);
    if (!count) return std::nullopt;
    if (method_ != kDeflated) ended_ = unfetched_ == 0;
    // Block by block, while the bytes are still in the processor's cache.
    crc_ = UpdateCrc(crc_, {room.data(), *count});
    remaining_ -= *count;
    delivered_ += *count;
    filled += *count;
  }
  return filled;
}

bool MemberReader::FindData(const ZipEntry& entry) {
  ArchiveInput& input = archive_.input();
  if (entry.local_header_offset > input.size()) return false;
  const uint64_t start = archive_.directory().prefix + entry.local_header_offset;
  std::array<char, LocalHeader::kSize> bytes;
  if (!input.ReadAt(start, bytes)) return false;
  const auto local = Decode<LocalHeader>({bytes.data(), bytes.size()});
  if (!local || !Agree(*local, entry)) return false;
  position_ = start + bytes.size() + local->name_size + local->extra_size;
  unfetched_ = entry.compressed_size;
  return position_ <= input.size() && unfetched_ <= input.size() - position_;
}

bool MemberReader::StartDecrypting(std::string_view password, const ZipEntry& entry) {
  // Only an encrypted member's size counts the header. Any other still gets its full length of
  // bytes, so that a needless password reads as a wrong one.
  if (!(entry.header.member.flags & kEncrypted)) unfetched_ += ZipCipher::kHeaderSize;
  cipher_.emplace(password);
  std::array<char, ZipCipher::kHeaderSize> header;
  return Fetch(header) == header.size();
}

// The next stored bytes, decrypted.
std::optional<size_t> MemberReader::Fetch(std::span<char> bytes) {
  bytes = AtMost(bytes, std::min(unfetched_, ArchiveInput::kBlockSize));
  if (!archive_.input().ReadAt(position_, bytes)) return std::nullopt;
  if (cipher_) cipher_->Decrypt(bytes);
  position_ += bytes.size();
  fetched_ += bytes.size();
  unfetched_ -= bytes.size();
  return bytes.size();
}

std::optional<size_t> MemberReader::Inflate(std::span<char> output) {
  if (input_.empty()) {
    const auto count = Fetch(block_);
    if (!count) return std::nullopt;
    input_ = {block_.data(), *count};
  }
  // A stream that is cut short ends here too: zlib reports that it cannot get on.
  const auto [code, produced] = inflater_.Inflate(input_, output);
  ended_ = code == Z_STREAM_END;
  if (code != Z_OK && !ended_) return std::nullopt;
  return produced;
}

}  // namespace qel::zip
