/*
 * Keeps storages and streams as entries in one array, with a tree of siblings for each storage.
 * standings_ runs parallel to entries_ and adds each entry's parent, found while the trees are
 * adopted on load, and its generation. Changes go through Edit, which records the page for the
 * next commit, and new elements take their ids from unused_. An entry needs its name before it is
 * linked, as its place in the tree depends on it.
 */
#include "platform/compound/directory.h"

#include <algorithm>
#include <utility>

#include "platform/compound/element_name.h"
#include "platform/compound/sibling_tree.h"

namespace qel::platform::compound {
namespace {

constexpr std::u16string_view kRootName = u"Root Entry";

bool IsElement(const Entry& entry) {
  return (entry.type == EntryType::kStorage || entry.type == EntryType::kStream) &&
         entry.name_size >= sizeof(char16_t) && entry.name_size <= sizeof entry.name_units;
}

// The entries below `top` from left to right. `arrive` sees each before its links are followed.
// There is no recursion: a foreign tree may be one long list.
std::vector<EntryId> WalkTree(std::span<const Entry> entries, EntryId top, auto arrive) {
  // With 2 on top, 1 on its left and 3 on its right, `above` first holds 2 and 1; both are taken
  // off in turn, then 3 is visited, and the result is 1, 2, 3.
  std::vector<EntryId> walked;
  std::vector<EntryId> above;
  for (EntryId id = top;; id = entries[walked.back()].siblings[kRight]) {
    for (; id != kNoEntry; id = entries[id].siblings[kLeft]) {
      arrive(id);
      above.push_back(id);
    }
    if (above.empty()) return walked;
    walked.push_back(above.back());
    above.pop_back();
  }
}

}  // namespace

Directory::Directory(size_t sector_size) : page_size_(sector_size / sizeof(Entry)) {
  Entry& root = Edit(Allocate());
  root.type = EntryType::kRoot;
  root.color = Color::kBlack;
  root.first_sector = kEndOfChain;
  SetName(kRootEntry, kRootName);
}

// standings_ is sized from entries_, which must therefore stay declared before it.
Directory::Directory(size_t sector_size, std::vector<Entry> entries)
    : page_size_(sector_size / sizeof(Entry)), entries_(std::move(entries)), standings_(size()) {
  RequireIntact(!entries_.empty() && entries_[kRootEntry].type == EntryType::kRoot);
  for (std::vector<EntryId> storages = {kRootEntry}; !storages.empty();) {
    const EntryId storage = storages.back();
    storages.pop_back();
    for (const EntryId id : AdoptChildren(storage))
      if (entries_[id].type == EntryType::kStorage) storages.push_back(id);
  }
  for (EntryId id = 0; id < size(); ++id)
    if (entries_[id].type == EntryType::kUnused) unused_.insert(unused_.end(), id);
}

Entry& Directory::Edit(EntryId id) {
  dirty_pages_.Add(id / page_size_);
  return entries_[id];
}

EntryId Directory::Find(EntryId storage, std::u16string_view name) const {
  EntryId id = entries_[storage].child;
  while (id != kNoEntry) {
    const std::weak_ordering order = CompareNames(name, entries_[id].name());
    if (std::is_eq(order)) break;
    id = entries_[id].siblings[std::is_lt(order) ? kLeft : kRight];
  }
  return id;
}

std::vector<EntryId> Directory::Children(EntryId storage) const {
  return WalkTree(entries_, entries_[storage].child, [](EntryId) {});
}

std::vector<EntryId> Directory::Family(EntryId id) const {
  std::vector<EntryId> family = {id};
  // Goes by index because the vector grows, and may move, during the loop. Parents come before
  // what is below them.
  for (size_t i = 0; i < family.size(); ++i) {
    if (entries_[family[i]].type == EntryType::kStream) continue;
    const std::vector<EntryId> children = Children(family[i]);
    family.insert(family.end(), children.begin(), children.end());
  }
  return family;
}

// An element counts as within itself.
bool Directory::IsWithin(EntryId id, EntryId ancestor) const {
  while (id != kNoEntry && id != ancestor) id = standings_[id].parent;
  return id == ancestor;
}

EntryId Directory::Add(EntryId storage, std::u16string_view name, EntryType type) {
  const EntryId id = Allocate();
  Edit(id) = {.type = type, .first_sector = type == EntryType::kStream ? kEndOfChain : 0};
  SetName(id, name);
  Link(id, storage);
  return id;
}

void Directory::Move(EntryId id, EntryId storage, std::u16string_view name) {
  // Taken out while it still has the old name, by which its tree is ordered.
  Unlink(id);
  SetName(id, name);
  Link(id, storage);
}

void Directory::Remove(EntryId id) {
  Unlink(id);
  // Family lists the members before the loop clears the first one, and with it the links that lead
  // to the rest.
  for (const EntryId member : Family(id)) {
    Edit(member) = {};
    ++standings_[member].generation;
    unused_.insert(member);
  }
}

void Directory::CopyPage(size_t page, std::span<Entry> target) const {
  std::copy_n(&entries_[page * page_size_], page_size_, target.begin());
}

EntryId Directory::Allocate() {
  if (unused_.empty()) {
    // The ids are counted from size(), so this has to precede the resize. With 8 entries and 4 to
    // a page, 8 to 11 become free and 8 is returned; the callers then edit that entry, which marks
    // the new page as dirty.
    for (size_t i = 0; i < page_size_; ++i) unused_.insert(size() + i);
    entries_.resize(size() + page_size_);
    standings_.resize(size());
  }
  return unused_.extract(unused_.begin()).value();
}

void Directory::SetName(EntryId id, std::u16string_view name) {
  Entry& entry = Edit(id);
  // Clearing first leaves only zeros behind a shorter name. The size below is in bytes and counts
  // the terminator: 10 for a name of 4 units.
  entry.name_units = {};
  name.copy(entry.name_units.data(), kMaxNameLength);
  entry.name_size = (name.size() + 1) * sizeof(char16_t);
}

void Directory::Link(EntryId id, EntryId storage) {
  SiblingTree(*this, storage).Insert(id);
  standings_[id].parent = storage;
}

void Directory::Unlink(EntryId id) { SiblingTree(*this, standings_[id].parent).Remove(id); }

// An entry can be adopted only once, which rules out cycles and shared subtrees.
std::vector<EntryId> Directory::AdoptChildren(EntryId storage) {
  std::vector<EntryId> children = WalkTree(entries_, entries_[storage].child, [&](EntryId id) {
    // Runs before the walk uses `id` as an index, so a link out of range is refused in time. The
    // root has no parent either, but its type fails IsElement.
    RequireIntact(id < size() && standings_[id].parent == kNoEntry && IsElement(entries_[id]));
    standings_[id].parent = storage;
  });
  const auto out_of_order = [&](EntryId a, EntryId b) {
    // Equal names count as out of order too, so duplicates reach the check in the rebuild.
    return std::is_gteq(CompareNames(entries_[a].name(), entries_[b].name()));
  };
  SiblingTree tree(*this, storage);
  if (tree.IsBalanced() && std::ranges::adjacent_find(children, out_of_order) == children.end())
    return children;

  // `children` already lists the whole tree, so its top can be dropped and the tree built anew.
  // The edits leave pages dirty, so the next commit writes the new links.
  Edit(storage).child = kNoEntry;
  for (const EntryId id : children) {
    RequireIntact(Find(storage, entries_[id].name()) == kNoEntry);
    tree.Insert(id);
  }
  return children;
}

}  // namespace qel::platform::compound
