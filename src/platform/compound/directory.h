#pragma once

#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "platform/compound/dirty_pages.h"
#include "platform/compound/format.h"

namespace qel::platform::compound {

// The directory: an array of entries, in which the elements of each storage form a red-black tree
// in name order. A change costs O(log n) and dirties as few pages.
class Directory {
 public:
  // Only a root.
  explicit Directory(size_t sector_size);
  // Whole pages as read from a file. Trees that are merely unbalanced or out of order, as some
  // programs write them, are rebuilt; entries that no tree reaches are left as they are.
  Directory(size_t sector_size, std::vector<Entry> entries);

  size_t size() const { return entries_.size(); }
  const Entry& operator[](EntryId id) const { return entries_[id]; }
  // Marks the entry's page as dirty.
  Entry& Edit(EntryId id);
  // Changes when the element is removed, which tells it from a later one in the same entry.
  uint64_t generation(EntryId id) const { return standings_[id].generation; }

  // kNoEntry if there is none.
  EntryId Find(EntryId storage, std::u16string_view name) const;
  // In name order.
  std::vector<EntryId> Children(EntryId storage) const;
  // The element and everything below it.
  std::vector<EntryId> Family(EntryId id) const;
  bool IsWithin(EntryId id, EntryId ancestor) const;

  // For both, the name is valid and no other element of the storage has it.
  EntryId Add(EntryId storage, std::u16string_view name, EntryType type);
  void Move(EntryId id, EntryId storage, std::u16string_view name);
  // With everything below it.
  void Remove(EntryId id);

  size_t page_count() const { return size() / page_size_; }
  const DirtyPages& dirty_pages() const { return dirty_pages_; }
  void CopyPage(size_t page, std::span<Entry> target) const;
  // The file now holds the directory as it stands.
  void MarkCommitted() { dirty_pages_.Clear(); }

 private:
  struct Standing {
    EntryId parent = kNoEntry;
    uint64_t generation = 0;
  };

  EntryId Allocate();
  void SetName(EntryId id, std::u16string_view name);
  void Link(EntryId id, EntryId storage);
  void Unlink(EntryId id);
  std::vector<EntryId> AdoptChildren(EntryId storage);

  size_t page_size_;  // In entries.
  std::vector<Entry> entries_;
  std::vector<Standing> standings_;
  std::set<EntryId> unused_;
  DirtyPages dirty_pages_;
};

}  // namespace qel::platform::compound
