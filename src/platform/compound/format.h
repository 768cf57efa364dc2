// The records of the Compound File Binary format ([MS-CFB]), laid out as they are in the file.
#pragma once

#include <qeldiag/platform/stream.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel::platform::compound {

static_assert(std::endian::native == std::endian::little, "records are read and written as is");

// Thrown inside this folder; Storage and its streams hand the code to their callers.
struct Failure {
  HRESULT code;
};

inline void Require(bool condition, HRESULT otherwise) {
  if (!condition) throw Failure{otherwise};
}

inline void RequireSuccess(HRESULT result) { Require(result >= 0, result); }
inline void RequireIntact(bool condition) { Require(condition, STG_E_DOCFILECORRUPT); }

constexpr uint64_t DivideRoundingUp(uint64_t size, uint64_t unit) {
  return size / unit + (size % unit != 0);
}

using SectorId = uint32_t;
inline constexpr SectorId kMaxSector = 0xFFFFFFFA;
inline constexpr SectorId kDifatSector = 0xFFFFFFFC;
inline constexpr SectorId kFatSector = 0xFFFFFFFD;
inline constexpr SectorId kEndOfChain = 0xFFFFFFFE;
inline constexpr SectorId kFreeSector = 0xFFFFFFFF;

inline constexpr uint16_t kVersion3SectorShift = 9;
inline constexpr uint16_t kVersion4SectorShift = 12;
inline constexpr uint16_t kMiniSectorShift = 6;
inline constexpr size_t kMiniSectorSize = size_t{1} << kMiniSectorShift;
// Shorter streams lie in the mini stream.
inline constexpr uint32_t kMiniStreamCutoff = 4096;
inline constexpr uint64_t kMaxVersion3FileSize = 0x80000000;
// Other programs lock bytes here to share a file, so the sector that holds them carries no data.
inline constexpr uint64_t kRangeLockOffset = 0x7FFFFF00;

using Signature = std::array<uint8_t, 8>;
inline constexpr Signature kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint16_t kLittleEndianMark = 0xFFFE;
inline constexpr size_t kFatSectorsInHeader = 109;

struct Header {
  Signature signature = kSignature;
  GUID class_id = {};
  uint16_t minor_version = 0x3E;
  uint16_t major_version = 3;
  uint16_t byte_order = kLittleEndianMark;
  uint16_t sector_shift = kVersion3SectorShift;
  uint16_t mini_sector_shift = kMiniSectorShift;
  std::array<uint8_t, 6> reserved = {};
  uint32_t directory_sector_count = 0;  // Stays 0 in version 3.
  uint32_t fat_sector_count = 0;
  SectorId first_directory_sector = kEndOfChain;
  uint32_t transaction_signature = 0;
  uint32_t mini_stream_cutoff = kMiniStreamCutoff;
  SectorId first_mini_fat_sector = kEndOfChain;
  uint32_t mini_fat_sector_count = 0;
  SectorId first_difat_sector = kEndOfChain;
  uint32_t difat_sector_count = 0;
  std::array<SectorId, kFatSectorsInHeader> fat_sectors = {};
};
static_assert(sizeof(Header) == 512);

using EntryId = uint32_t;
inline constexpr EntryId kRootEntry = 0;
inline constexpr EntryId kNoEntry = 0xFFFFFFFF;
inline constexpr size_t kMaxNameLength = 31;

enum class EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum class Color : uint8_t { kRed, kBlack };
enum Side { kLeft, kRight };

struct Entry {
  std::u16string_view name() const { return {name_units.data(), name_size / sizeof(char16_t) - 1}; }

  std::array<char16_t, kMaxNameLength + 1> name_units = {};
  uint16_t name_size = 0;  // In bytes, with the terminator.
  EntryType type = EntryType::kUnused;
  Color color = Color::kRed;
  std::array<EntryId, 2> siblings = {kNoEntry, kNoEntry};  // A subtree on each Side.
  EntryId child = kNoEntry;                                // The top of a storage's tree.
  GUID class_id = {};
  uint32_t state_bits = 0;
  std::array<uint8_t, 16> times = {};
  SectorId first_sector = 0;  // The root's stream is the mini stream.
  uint64_t size = 0;
};
static_assert(sizeof(Entry) == 128);

}  // namespace qel::platform::compound
