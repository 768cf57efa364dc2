/*
 * Keeps a storage's entries as a red-black tree by recursion from the storage's child link. Each
 * step returns the new top of its subtree, which the caller links in again. Removal also passes up
 * whether the subtree has lost a black level, until a rebalance absorbs the loss or the root is
 * reached.
 */
#include "platform/compound/sibling_tree.h"

#include "platform/compound/element_name.h"

namespace qel::platform::compound {
namespace {

// No red-black tree of 2^32 entries is deeper.
constexpr int kMaxDepth = 64;

Side Opposite(Side side) { return side == kLeft ? kRight : kLeft; }

}  // namespace

bool SiblingTree::IsBalanced() const {
  const EntryId top = directory_[storage_].child;
  // BlackHeight would accept a red root above black children, so the root is tested by itself.
  return !IsRed(top) && BlackHeight(top, 0).has_value();
}

void SiblingTree::Insert(EntryId id) {
  Entry& entry = directory_.Edit(id);
  entry.siblings = {kNoEntry, kNoEntry};
  // A red entry leaves the black count of every path as it was, so two reds in a row are the only
  // rule it can break.
  entry.color = Color::kRed;
  SetTop(InsertBelow(directory_[storage_].child, id));
}

// The entry must be in the tree, as the search does not stop at an empty link. A loss that reaches
// the root shortens all paths alike and is dropped.
void SiblingTree::Remove(EntryId id) { SetTop(RemoveBelow(directory_[storage_].child, id).top); }

// Counts the black entries on the way down, which must agree on both sides. A black top with two
// red leaves gives 1; any broken rule gives nullopt.
std::optional<int> SiblingTree::BlackHeight(EntryId top, int depth) const {
  if (top == kNoEntry) return 0;
  if (depth == kMaxDepth) return std::nullopt;
  if (IsRed(top) && (IsRed(Below(top, kLeft)) || IsRed(Below(top, kRight)))) return std::nullopt;
  const std::optional<int> height = BlackHeight(Below(top, kLeft), depth + 1);
  if (!height || height != BlackHeight(Below(top, kRight), depth + 1)) return std::nullopt;
  return *height + (IsRed(top) ? 0 : 1);
}

EntryId SiblingTree::InsertBelow(EntryId top, EntryId id) {
  if (top == kNoEntry) return id;
  const Side side = SideFor(top, id);
  EntryId below = InsertBelow(Below(top, side), id);
  // An inner red grandchild is first turned to the outside, so that one rotation at `top` serves
  // both cases. Adding A, B, C in that order ends with B above A and C.
  if (IsRed(below) && IsRed(Below(below, Opposite(side)))) below = Raise(below, Opposite(side));
  SetBelow(top, side, below);
  if (!IsRed(below) || !IsRed(Below(below, side))) return top;
  // Two reds in a row become one red above two blacks.
  Paint(Below(below, side), Color::kBlack);
  return Raise(top, side);
}

SiblingTree::Subtree SiblingTree::RemoveBelow(EntryId top, EntryId id) {
  if (top == id) return RemoveTop(top);
  const Side side = SideFor(top, id);
  return Attach(top, side, RemoveBelow(Below(top, side), id));
}

SiblingTree::Subtree SiblingTree::RemoveTop(EntryId top) {
  const auto [left, right] = directory_[top].siblings;
  if (left == kNoEntry && right == kNoEntry) return {kNoEntry, !IsRed(top)};
  if (left == kNoEntry || right == kNoEntry) {
    const EntryId only = left == kNoEntry ? right : left;
    // With one side empty, the only child must be a red leaf under a black top. Painted black, it
    // makes up for the entry that goes.
    Paint(only, Color::kBlack);
    return {only, false};
  }
  // Open objects know their entries by number, so the heir is relinked, not copied.
  EntryId heir = right;
  while (Below(heir, kLeft) != kNoEntry) heir = Below(heir, kLeft);
  // The heir is cut out before it gets new links. Any black level lost by that is in `rest`, so
  // the heir can take over the colour of `top`.
  const Subtree rest = RemoveBelow(right, heir);
  SetBelow(heir, kLeft, left);
  Paint(heir, directory_[top].color);
  return Attach(heir, kRight, rest);
}

SiblingTree::Subtree SiblingTree::Attach(EntryId top, Side side, Subtree subtree) {
  SetBelow(top, side, subtree.top);
  return subtree.lost_height ? Rebalance(top, side) : Subtree{top, false};
}

// The paths through the `low` side have one black entry fewer than the others.
SiblingTree::Subtree SiblingTree::Rebalance(EntryId top, Side low) {
  const Side high = Opposite(low);
  const EntryId sibling = Below(top, high);
  const Color top_color = directory_[top].color;
  if (IsRed(sibling)) {
    Raise(top, high);
    Paint(sibling, Color::kBlack);
    Paint(top, Color::kRed);
    // The new sibling is a former child of the red one and therefore black. As `top` is now red,
    // this second call ends the loss.
    return Attach(sibling, low, Rebalance(top, low));
  }
  if (!IsRed(Below(sibling, low)) && !IsRed(Below(sibling, high))) {
    Paint(sibling, Color::kRed);
    Paint(top, Color::kBlack);
    // Now both sides are equally short. A red top turned black makes up for it; a black one passes
    // the loss up.
    return {top, top_color != Color::kRed};
  }
  if (!IsRed(Below(sibling, high))) SetBelow(top, high, Raise(sibling, low));
  const EntryId raised = Raise(top, high);
  Paint(raised, top_color);
  Paint(Below(raised, kLeft), Color::kBlack);
  Paint(Below(raised, kRight), Color::kBlack);
  return {raised, false};
}

// Rotates the entry on that side of `top` into its place, and returns it.
EntryId SiblingTree::Raise(EntryId top, Side side) {
  const EntryId raised = Below(top, side);
  SetBelow(top, side, Below(raised, Opposite(side)));
  SetBelow(raised, Opposite(side), top);
  return raised;
}

Side SiblingTree::SideFor(EntryId top, EntryId id) const {
  // Names must still be those by which the entries were placed, or the descent goes astray.
  return std::is_lt(CompareNames(directory_[id].name(), directory_[top].name())) ? kLeft : kRight;
}

void SiblingTree::SetBelow(EntryId id, Side side, EntryId below) {
  if (Below(id, side) != below) directory_.Edit(id).siblings[side] = below;
}

void SiblingTree::SetTop(EntryId top) {
  if (IsRed(top)) Paint(top, Color::kBlack);
  if (directory_[storage_].child != top) directory_.Edit(storage_).child = top;
}

void SiblingTree::Paint(EntryId id, Color color) {
  if (directory_[id].color != color) directory_.Edit(id).color = color;
}

}  // namespace qel::platform::compound
