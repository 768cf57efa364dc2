#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/compound/commit.h"
#include "platform/compound/layout.h"
#include "platform/compound/sector_file.h"

namespace qel::platform::compound {

// An open compound file, with its elements known by their entries. The bytes of streams go straight
// to the file; the layout follows at a commit.
//
// For one thread at a time. An operation that throws a Failure leaves the volume sound; one that
// changes it and runs out of memory may not.
class Volume {
 public:
  static Volume Open(std::string_view path, Access access, Share share);
  static Volume Create(std::string_view path, Share share);

  const SectorFile& file() const { return file_; }
  const Directory& directory() const { return layout_.directory; }

  // For both, the name must not be taken.
  EntryId Add(EntryId storage, std::u16string_view name, EntryType type);
  void Move(EntryId id, EntryId storage, std::u16string_view name);
  void Destroy(EntryId id);
  // Takes over the class id and state bits, by which other programs recognise a storage.
  void CopyClass(EntryId storage, const Entry& model);

  // Returns the count, which is short at the end of the stream.
  size_t Read(EntryId stream, uint64_t offset, std::span<std::byte> buffer) const;
  // When these fail, the stream keeps its size.
  void Write(EntryId stream, uint64_t offset, std::span<const std::byte> data);
  void Resize(EntryId stream, uint64_t size);

  void Commit(Durability durability);

 private:
  Volume(SectorFile file, Layout layout) : file_(std::move(file)), layout_(std::move(layout)) {}

  void Reshape(EntryId stream, uint64_t size, std::span<const std::byte> tail);
  void MakeRoom(uint64_t sector_count);
  // Fails as a full disk does where so many more sectors would take the file past its limit.
  void RequireRoom(uint64_t sector_count);
  void ResizeChain(Chain& chain, bool mini, uint64_t size);
  void FillSkipped();
  void GrowMiniStream();
  void SetStream(EntryId id, uint64_t size);
  void ForEachFileExtent(const Chain& chain, bool mini, Extent range, auto visit) const;
  void WriteChain(const Chain& chain, bool mini, uint64_t offset, std::span<const std::byte> data);

  SectorFile file_;
  Layout layout_;
  // Dirty pages alone do not tell: what loading has mended is written only along with a change.
  bool changed_ = false;
};

}  // namespace qel::platform::compound
