#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/compound/chain.h"
#include "platform/compound/format.h"
#include "platform/file.h"

namespace qel::platform::compound {

// A stretch of the file, or of the mini stream.
struct Extent {
  uint64_t offset;
  uint64_t size;
};

// Visits the stretches in which a range of a chain's bytes lies, counting from sector 0. Adjacent
// sectors make one stretch, and so one call to the system.
void ForEachExtent(const Chain& chain, unsigned sector_shift, Extent range, auto visit) {
  const uint64_t end = range.offset + range.size;
  for (uint64_t offset = range.offset; offset < end;) {
    const Run run = chain.RunFrom(offset >> sector_shift);
    const uint64_t skipped = offset % (uint64_t{1} << sector_shift);
    const uint64_t size = std::min((run.count << sector_shift) - skipped, end - offset);
    visit(Extent{(uint64_t{run.first} << sector_shift) + skipped, size});
    offset += size;
  }
}

// The file as a header and an array of sectors: offsets and sizes count from sector 0. Its
// operations throw a Failure.
class SectorFile {
 public:
  // Reads and checks the header.
  static SectorFile Open(std::string_view path, Access access, Share share);
  // An empty file, for which no header is written yet.
  static SectorFile Create(std::string_view path, Share share);
  static bool HasSignature(std::string_view path);

  const Header& header() const { return header_; }
  unsigned sector_shift() const { return header_.sector_shift; }
  size_t sector_size() const { return size_t{1} << sector_shift(); }
  bool is_version3() const { return sector_shift() == kVersion3SectorShift; }
  uint64_t SectorsFor(uint64_t size) const { return DivideRoundingUp(size, sector_size()); }
  FileIdentity Identity() const;

  void Read(Extent extent, void* buffer) const;
  void Write(Extent extent, const void* data);
  // Writes zeros only before `written_end`, the file's size before the sectors were handed out:
  // beyond it the file holds nothing yet, or zeros that the reserve and aligned blocks have put
  // there, and it only grows, which takes no room until written.
  void Zero(Extent extent, uint64_t written_end);
  // Writes zeros, so that the room is taken.
  void Fill(Extent extent);
  void WriteHeader(const Header& header);
  uint64_t Size() const;
  void Resize(uint64_t size);
  void Sync();

 private:
  SectorFile(File file, const Header& header) : file_(std::move(file)), header_(header) {}

  void WriteAt(uint64_t offset, const void* data, uint64_t size);
  void WriteZeros(uint64_t offset, uint64_t size);

  File file_;
  Header header_;
  mutable std::optional<uint64_t> end_;  // Size(), once asked for and while nothing has failed.
};

}  // namespace qel::platform::compound
