// Nodes: finding, walking and deleting them.

#include "settings/tree.h"

#include <cstring>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/separated_text.h"

using namespace qel::settings;

namespace qel::settings {

bool Tree::IsWithin(const Node* node, const Node& top) {
  while (node != nullptr && node != &top) node = node->parent_;
  return node != nullptr;
}

// Uses Descend and not Search, so the check itself creates no nodes. A path that runs through
// another link stops there with a rest, and does not count as found.
bool Tree::MayBeLinkedTo(Node* link, std::string_view path) {
  const Descent target = Descend(link != nullptr ? *link->GetRootOfTree() : Root(), path);
  return target.found() && !IsLink(*target.node) && !IsReference(*target.node);
}

// Goes down as far as the path exists and returns the last node with the rest. If only a.b exists,
// "a.b.c" gives the node b and the rest "c". A link stops the walk only when more path follows it,
// and `top` itself is not tested for being one.
Tree::Descent Tree::Descend(Node& top, std::string_view path) {
  Node* node = &top;
  while (!path.empty()) {
    std::string_view rest = path;
    const auto child = node->children_.find(TakeUpTo(rest, '.'));
    if (child == node->children_.end()) break;
    node = child->second.get();
    path = rest;
    if (!path.empty() && IsLink(*node)) return {node, path, /*at_link=*/true};
  }
  return {node, path};
}

Tree::Descent Tree::Search(Node& top, std::string_view path) {
  const Descent descent = Descend(top, path);
  Node* below_link = descent.at_link ? MakePath(*descent.node, descent.rest) : nullptr;
  if (below_link == nullptr) return descent;
  // Looking up a path below a link can therefore make the tree grow: the nodes are created on
  // demand, and the last one gets a reference if it has no setting.
  if (!below_link->HasSetting()) below_link->SetSetting(new CRefSettingData(0));
  return {below_link, {}};
}

}  // namespace qel::settings

namespace {

void ResetSetting(const CStsTreeNode& node, bool also_cloned, bool also_global) {
  CBaseSettingData* setting = node.GetSetting();
  if (setting == nullptr || setting->IsSetFlg(DONTSETTODEFAULT)) return;
  if (also_global || !setting->IsSetFlg(GLOBAL)) setting->SetToDefault(also_cloned);
}

// A node without a setting and one marked USER can go at any time. `force` adds only those of type
// UNDEFINED, so other settings stay even when forced.
bool MayDelete(const CBaseSettingData* setting, bool force) {
  return setting == nullptr || setting->IsSetFlg(USER) ||
         (force && setting->GetType() == STSTYPES::UNDEFINED);
}

}  // namespace

bool CStsTreeNode::KeyOrder::operator()(std::string_view left, std::string_view right) const {
  return qel::LessIgnoringCase()(left, right);
}

CStsTreeNode::CStsTreeNode(const char* name) : name_(PathOf(name)) {}

CStsTreeNode::CStsTreeNode(const CStsTreeNode& other) : CStsTreeNode(other.GetSymbolicName()) {
  const ValuesLock lock;
  reserved_ = other.reserved_;
  SetSetting(Tree::CopySetting(other.GetSetting(), /*cloned=*/false).release());
  Tree::CopyChildren(other, *this, /*cloned=*/false);
}

CStsTreeNode& CStsTreeNode::operator=(const CStsTreeNode& other) {
  if (this == &other) return *this;
  const TreeLock lock;
  // Through a copy, for either node may lie below the other.
  CStsTreeNode copy(other);
  // Only a root takes the new name. Below a parent the node is looked up by the last component of
  // its name, which must go on matching its key.
  if (parent_ == nullptr) name_ = copy.name_;
  reserved_ = copy.reserved_;
  children_.clear();
  setting_.reset();
  SetSetting(copy.setting_.release());
  Tree::CopyChildren(copy, *this, /*cloned=*/false);
  return *this;
}

CStsTreeNode::~CStsTreeNode() {
  const ValuesLock lock;
  Tree::LeaveRing(*this);
  // Cleared here because the member's own destructor would run only after the lock is gone.
  children_.clear();
  // Volatile, or the compiler drops a store into an object that is about to die.
  static_cast<volatile char&>(tag_[0]) = '\0';
}

CStsTreeNode* CStsTreeNode::CheckHandle(QELSTSSTRUCT* handle) {
  const bool tagged = handle != nullptr && std::memcmp(handle, "EDON", sizeof tag_) == 0;
  return tagged ? reinterpret_cast<CStsTreeNode*>(handle) : nullptr;
}

CStsTreeNode* CStsTreeNode::GetRootOfTree() {
  return parent_ != nullptr ? parent_->GetRootOfTree() : this;
}

bool CStsTreeNode::HasChildren() const {
  const ValuesLock lock;
  return !children_.empty();
}

CStsTreeNode* CStsTreeNode::EnumerateChildNodes(const CStsTreeNode* previous, bool all) const {
  const ValuesLock lock;
  auto next = children_.begin();
  if (previous != nullptr) {
    // The place is found again by name, so children may come and go between two calls. `previous`
    // itself must still exist, and if it is no longer a child here, the enumeration ends.
    next = children_.find(LastComponent(previous->name_));
    if (next != children_.end()) ++next;
  }
  for (; next != children_.end(); ++next) {
    const CBaseSettingData* setting = next->second->GetSetting();
    if (all || setting == nullptr || !setting->IsSetFlg(HIDDEN)) return next->second.get();
  }
  return nullptr;
}

// Takes ownership only when it returns true. A node that already has a setting refuses, and the
// new one still belongs to the caller.
bool CStsTreeNode::SetSetting(CBaseSettingData* setting) {
  const ValuesLock lock;
  if (HasSetting()) return false;
  setting_.reset(setting);
  if (setting != nullptr) setting->SetContainingNode(this);
  return true;
}

unsigned CStsTreeNode::GetReservedData() const {
  const ValuesLock lock;
  return reserved_;
}

void CStsTreeNode::SetReservedData(unsigned value) {
  const ValuesLock lock;
  reserved_ = value;
  // The brothers form a ring, so the walk ends when it is back at this node. Each keeps its own
  // copy of the value, which is why all are written.
  for (CStsTreeNode* node = brother_; node != this; node = node->brother_) node->reserved_ = value;
}

CStsTreeNode* CStsTreeNode::SearchChildNode(const char* path, bool* found) {
  const ValuesLock lock;
  const Tree::Descent descent = Tree::Search(*this, PathOf(path));
  if (found != nullptr) *found = descent.found();
  return descent.node;
}

CStsTreeNode* CStsTreeNode::SearchOrCreateChildNode(const char* path, bool* found) {
  const TreeLock lock;
  bool exists = false;
  CStsTreeNode* node = SearchChildNode(path, &exists);
  if (found != nullptr) *found = exists;
  if (exists) return node;
  // Search makes references only below a link that it meets on the way down. When this node is the
  // link, that case has to be handled here.
  return Tree::Offer(
      *this, PathOf(path),
      Tree::IsLink(*this) ? std::make_unique<CRefSettingData>(0) : MakePendingSetting(0));
}

CStsTreeNode* CStsTreeNode::AddChildNode(const char* path, CBaseSettingData* setting) {
  const TreeLock lock;
  return Tree::Add(*this, PathOf(path), setting);
}

CBaseSettingData* CStsTreeNode::AddChildNodeSPtr(const char* path, CBaseSettingData* setting) {
  const TreeLock lock;
  const CStsTreeNode* node = AddChildNode(path, setting);
  return node != nullptr ? node->GetSetting() : nullptr;
}

CBaseSettingData* AddChildNodeSPtr(const char* path, CBaseSettingData* setting) {
  return Tree::Root().AddChildNodeSPtr(path, setting);
}

// Only a direct child that MayDelete allows is accepted. Its setting goes in any case, but while
// it has children of its own the node stays as an empty one, and the result is still true.
bool CStsTreeNode::DeleteChildNode(CStsTreeNode* child, bool force) {
  const TreeLock lock;
  if (child == nullptr || child->parent_ != this || !MayDelete(child->GetSetting(), force)) {
    return false;
  }
  const std::vector<CStsTreeNode*> clones = Tree::ClonesOf(*child);
  child->setting_.reset();
  Tree::LeaveRing(*child);
  for (CStsTreeNode* clone : clones) clone->parent_->DeleteChildNode(clone, force);
  // By position: the key is a part of what goes.
  if (child->children_.empty()) children_.erase(children_.find(LastComponent(child->name_)));
  return true;
}

bool CStsTreeNode::DeleteAllChildren(bool force) {
  const TreeLock lock;
  bool all_deleted = true;
  // A child takes its clones along, so the next one is looked for only afterwards.
  for (auto next = children_.begin(); next != children_.end();) {
    // A copy, since the key dies with the child. upper_bound then finds the next one whatever was
    // erased: if deleting "a" also took its clone "b", the walk goes on at "c".
    const std::string key(next->first);
    CStsTreeNode* child = next->second.get();
    all_deleted &= child->DeleteAllChildren(force);
    // The grandchildren went first, so that the child is empty by now and can be erased. A failure
    // is remembered but does not stop the rest.
    all_deleted &= DeleteChildNode(child, force);
    next = children_.upper_bound(key);
  }
  return all_deleted;
}

bool CStsTreeNode::SetReferenceOnOrigin(CStsTreeNode* reference) {
  const ValuesLock lock;
  if (!Tree::IsLink(*this) || !Tree::IsWithin(reference, *this) || !Tree::IsReference(*reference)) {
    return false;
  }
  std::string path(TextOf(State::Of(*setting_).ReadValue()));
  if (path.empty()) return false;
  // Swaps the link's own path for its target. With a link at "a.l" that holds "x.y", the reference
  // "a.l.p" appends ".p" and looks for "x.y.p".
  path.append(reference->name_, name_.size());
  const Tree::Descent target = Tree::Search(*GetRootOfTree(), path);

  auto& setting = static_cast<CRefSettingData&>(*reference->setting_);
  if (target.found()) {
    setting.SetValue(target.node->GetSetting());
  } else {
    // A reference whose target is missing is reset, so that it does not go on leading to the
    // target of an earlier link value.
    setting.SetToDefault(/*force=*/false);
  }
  return target.found();
}

bool CStsTreeNode::CopyValues(int from, int to, bool recursive) {
  const ValuesLock lock;
  CBaseSettingData* source = Resolve(GetSetting());
  // A node without a setting is no failure in a recursive copy, as it merely groups its children.
  // A reference that leads nowhere does count as one.
  bool copied =
      source != nullptr ? source->CopyBetweenSessions(from, to) : recursive && !HasSetting();
  // The link may now lead elsewhere in the target collection, so the references below it are reset
  // there instead of being copied.
  if (copied && Tree::IsLink(*this)) {
    const CSIDSwitch in_target(to);
    SetChildSubtreesToDefault(/*also_cloned=*/false, /*also_global=*/true);
  } else if (recursive) {
    for (const auto& [key, child] : children_) copied &= child->CopyValues(from, to, recursive);
  }
  return copied;
}

void CStsTreeNode::SetSubtreeToDefault(bool also_cloned, bool also_global) {
  const ValuesLock lock;
  Tree::ForEach(*this, [&](CStsTreeNode& node) { ResetSetting(node, also_cloned, also_global); });
}

void CStsTreeNode::SetChildSubtreesToDefault(bool also_cloned, bool also_global) {
  const ValuesLock lock;
  for (const auto& [key, child] : children_) child->SetSubtreeToDefault(also_cloned, also_global);
}

void CStsTreeNode::SetSubtreeToDefaultAfterDestroyStsStore() {
  const ValuesLock lock;
  // No flag is asked here, unlike in ResetSetting, so cloned, global and protected settings are
  // included.
  if (HasSetting()) setting_->DontCareJustSetToDefault();
  SetChildSubtreesToDefaultAfterDestroyStsStore();
}

void CStsTreeNode::SetChildSubtreesToDefaultAfterDestroyStsStore() {
  const ValuesLock lock;
  for (const auto& [key, child] : children_) child->SetSubtreeToDefaultAfterDestroyStsStore();
}

// Without a setting of its own the node returns false and leaves its brothers alone. Otherwise
// each brother is tried even after a failure, and those without a setting do not affect the
// result.
bool CStsTreeNode::LeavePendingState() {
  const ValuesLock lock;
  if (!HasSetting()) return false;
  bool all_left = setting_->LeavePendingState();
  for (CStsTreeNode* node = brother_; node != this; node = node->brother_) {
    if (node->HasSetting()) all_left &= node->setting_->LeavePendingState();
  }
  return all_left;
}
