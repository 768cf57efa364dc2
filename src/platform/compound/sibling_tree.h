#pragma once

#include <optional>

#include "platform/compound/directory.h"

namespace qel::platform::compound {

// The red-black tree of one storage's elements, which lives in the links and colours of their
// entries. Only entries that really change are edited.
class SiblingTree {
 public:
  SiblingTree(Directory& directory, EntryId storage) : directory_(directory), storage_(storage) {}

  // Whether it keeps the colour rules. The links may form any tree, however deep.
  bool IsBalanced() const;
  void Insert(EntryId id);
  void Remove(EntryId id);

 private:
  struct Subtree {
    EntryId top;
    bool lost_height;
  };

  std::optional<int> BlackHeight(EntryId top, int depth) const;
  EntryId InsertBelow(EntryId top, EntryId id);
  Subtree RemoveBelow(EntryId top, EntryId id);
  Subtree RemoveTop(EntryId top);
  Subtree Attach(EntryId top, Side side, Subtree subtree);
  Subtree Rebalance(EntryId top, Side low);
  EntryId Raise(EntryId top, Side side);

  Side SideFor(EntryId top, EntryId id) const;
  EntryId Below(EntryId id, Side side) const { return directory_[id].siblings[side]; }
  bool IsRed(EntryId id) const { return id != kNoEntry && directory_[id].color == Color::kRed; }
  void SetBelow(EntryId id, Side side, EntryId below);
  void SetTop(EntryId top);
  void Paint(EntryId id, Color color);

  Directory& directory_;
  EntryId storage_;
};

}  // namespace qel::platform::compound
