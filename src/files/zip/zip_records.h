// The fixed-size records of the ZIP format. Each lists its fields once, for reading and writing.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/byte_order.h"

namespace qel::zip {

// Every signature begins with "PK", or with "pk" in our own variant. The value is what the standard
// signature is exclusive-ored with.
enum class SignatureCase : uint32_t { kUpper = 0, kLower = 0x2020 };

enum Method : uint16_t { kStored = 0, kDeflated = 8, kBzip2 = 12 };

enum Flag : uint16_t {
  kEncrypted = 0x0001,
  kBestDeflate = 0x0002,
  kFastDeflate = 0x0004,
  kFastestDeflate = 0x0006,
  kHasDescriptor = 0x0008,
  kUtf8Name = 0x0800,
};

inline constexpr uint16_t kBaseVersion = 20;
inline constexpr uint16_t kZip64Version = 45;

// A field of all ones says that its value is in a zip64 record or block.
inline constexpr uint16_t kOverflow16 = 0xFFFF;
inline constexpr uint32_t kOverflow32 = 0xFFFFFFFF;

template <class Field>
constexpr Field ValueOrOverflow(uint64_t value) {
  constexpr Field kOverflow = std::numeric_limits<Field>::max();
  return value < kOverflow ? static_cast<Field>(value) : kOverflow;
}

// An extra field is a row of blocks: a 16-bit id, a 16-bit size and that many bytes.
inline constexpr size_t kBlockHeaderSize = 4;
inline constexpr uint16_t kZip64BlockId = 1;

// Stands before a member's data, followed by the name and the extra field.
struct LocalHeader {
  static constexpr uint32_t kSignature = 0x04034B50;
  static constexpr size_t kSize = 30;

  auto Fields() {
    return std::tie(version_needed, flags, method, dos_time, crc, compressed_size, size, name_size,
                    extra_size);
  }

  uint16_t version_needed = kBaseVersion;
  uint16_t flags = 0;
  uint16_t method = kStored;
  uint32_t dos_time = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint16_t name_size = 0;
  uint16_t extra_size = 0;
};

struct DataDescriptor {
  static constexpr uint32_t kSignature = 0x08074B50;

  auto Fields() { return std::tie(crc, compressed_size, size); }

  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
};

// A member's record in the central directory, followed by the name, the extra field and a comment.
struct CentralHeader {
  static constexpr uint32_t kSignature = 0x02014B50;
  static constexpr size_t kSize = 46;

  auto Fields() {
    return std::tuple_cat(std::tie(version_made_by), member.Fields(),
                          std::tie(comment_size, first_disk, internal_attributes,
                                   external_attributes, local_header_offset));
  }

  uint16_t version_made_by = kBaseVersion;
  LocalHeader member = {};
  uint16_t comment_size = 0;
  uint16_t first_disk = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
};

struct Zip64EndRecord {
  static constexpr uint32_t kSignature = 0x06064B50;
  static constexpr size_t kSize = 56;

  auto Fields() {
    return std::tie(size_of_rest, version_made_by, version_needed, disk, directory_disk,
                    entries_on_disk, entries, directory_size, directory_offset);
  }

  uint64_t size_of_rest = kSize - sizeof kSignature - sizeof size_of_rest;
  uint16_t version_made_by = kZip64Version;
  uint16_t version_needed = kZip64Version;
  uint32_t disk = 0;
  uint32_t directory_disk = 0;
  uint64_t entries_on_disk = 0;
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

struct Zip64Locator {
  static constexpr uint32_t kSignature = 0x07064B50;
  static constexpr size_t kSize = 20;

  auto Fields() { return std::tie(record_disk, record_offset, disks); }

  uint32_t record_disk = 0;
  uint64_t record_offset = 0;
  uint32_t disks = 1;
};

// Followed by the archive's comment.
struct EndRecord {
  static constexpr uint32_t kSignature = 0x06054B50;
  static constexpr size_t kSize = 22;

  auto Fields() {
    return std::tie(disk, directory_disk, entries_on_disk, entries, directory_size,
                    directory_offset, comment_size);
  }

  uint16_t disk = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_on_disk = 0;
  uint16_t entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_size = 0;
};

template <class Record>
constexpr uint32_t Signature(SignatureCase letters) {
  return Record::kSignature ^ static_cast<uint32_t>(letters);
}

// Nothing unless `bytes` begin with a whole record of that kind.
template <class Record>
std::optional<Record> Decode(std::string_view bytes) {
  if (bytes.size() < Record::kSize) return std::nullopt;
  const auto load = [&]<class T>(T& field) {
    field = platform::LoadLittle<T>(bytes.data());
    bytes.remove_prefix(sizeof field);
  };
  uint32_t signature = 0;
  load(signature);
  if (signature != Signature<Record>(SignatureCase::kUpper) &&
      signature != Signature<Record>(SignatureCase::kLower)) {
    return std::nullopt;
  }
  Record record;
  std::apply([&](auto&... fields) { (load(fields), ...); }, record.Fields());
  return record;
}

template <class Record>
std::string Encode(Record record, SignatureCase letters) {
  std::string bytes;
  const auto append = [&]<class T>(T field) { platform::AppendLittle<T>(bytes, field); };
  append(Signature<Record>(letters));
  std::apply([&](auto... fields) { (append(fields), ...); }, record.Fields());
  return bytes;
}

}  // namespace qel::zip
