// Copies of subtrees, and the rings that keep an origin and its clones together.

#include <algorithm>
#include <utility>

#include "diagnostics/errors/record_error.h"
#include "platform/ascii_case.h"
#include "settings/tree.h"

using namespace qel::settings;

namespace qel::settings {
namespace {

template <class Data>
std::unique_ptr<CBaseSettingData> CopyAs(CBaseSettingData* setting, bool cloned) {
  return std::make_unique<Data>(static_cast<Data*>(setting), cloned);
}

bool IsLinkOrReference(const CStsTreeNode& node) {
  return Tree::IsLink(node) || Tree::IsReference(node);
}

bool MayClone(CStsTreeNode& origin, std::string_view name) {
  if (origin.GetParentNode() == nullptr) return false;
  const Tree::Descent place = Tree::Descend(*origin.GetParentNode(), name);
  return !place.found() && !place.at_link && !Tree::IsWithin(place.node, origin);
}

}  // namespace

std::vector<Tree::Node*> Tree::RingOf(const Node& node) {
  std::vector<Node*> ring;
  for (Node* other = node.brother_; other != &node; other = other->brother_) ring.push_back(other);
  return ring;
}

std::vector<Tree::Node*> Tree::ClonesOf(const Node& origin) {
  std::vector<Node*> clones = RingOf(origin);
  std::erase_if(clones, [&](const Node* node) { return node->origin_ != &origin; });
  return clones;
}

void Tree::JoinRing(Node& clone, Node& origin) {
  clone.origin_ = &origin;
  clone.reserved_ = origin.reserved_;
  // The exchange that joins two rings would split one.
  for (const Node* node = clone.brother_; node != &clone; node = node->brother_) {
    if (node == &origin) return;
  }
  std::swap(clone.brother_, origin.brother_);
}

void Tree::LeaveRing(Node& node) noexcept {
  Node* last = &node;
  while (last->brother_ != &node) {
    last = last->brother_;
    if (last->origin_ == &node) last->origin_ = nullptr;
  }
  last->brother_ = std::exchange(node.brother_, &node);
  node.origin_ = nullptr;
}

std::unique_ptr<CBaseSettingData> Tree::CopySetting(CBaseSettingData* setting, bool cloned) {
  if (setting == nullptr) return nullptr;
  switch (State::Of(*setting).kind()) {
    case Kind::kUntyped:
      return CopyAs<CBaseSettingData>(setting, cloned);
    case Kind::kInt:
      return CopyAs<CIntSettingData>(setting, cloned);
    case Kind::kDouble:
      return CopyAs<CDoubleSettingData>(setting, cloned);
    case Kind::kText:
      return CopyAs<CStringSettingData>(setting, cloned);
    case Kind::kWideText:
      return CopyAs<CUStringSettingData>(setting, cloned);
    case Kind::kInts:
      return CopyAs<CIntArraySettingData>(setting, cloned);
    case Kind::kDoubles:
      return CopyAs<CDoubleArraySettingData>(setting, cloned);
    case Kind::kReference:
      break;
  }
  return cloned ? nullptr : std::make_unique<CRefSettingData>(setting->GetFlags());
}

void Tree::CopyChildren(const Node& source, Node& target, bool cloned) {
  if (cloned && IsLinkOrReference(source)) return;
  for (const auto& [key, child] : source.children_) {
    Node& copy = MakeChild(target, cloned ? AsciiLowered(key) : std::string(key));
    if (!copy.HasSetting()) copy.SetSetting(CopySetting(child->GetSetting(), cloned).release());
    copy.reserved_ = child->reserved_;
    if (cloned) JoinRing(copy, *child);
    CopyChildren(*child, copy, cloned);
  }
}

Tree::Node* Tree::Clone(Node& node, std::string_view name) {
  Node* origin = &node;
  while (IsCloneRoot(*origin)) origin = origin->origin_;
  if (IsLinkOrReference(node) || IsLinkOrReference(*origin) || !MayClone(*origin, name)) {
    RecordError(STSMN_OPNOTALLOWED_ERR);
    return nullptr;
  }
  Node* clone = Offer(*origin->parent_, name, CopySetting(origin->GetSetting(), /*cloned=*/true));
  if (clone == nullptr) return nullptr;
  JoinRing(*clone, *origin);
  CopyChildren(*origin, *clone, /*cloned=*/true);
  return clone;
}

}  // namespace qel::settings

CStsTreeNode* CStsTreeNode::Cloning(const char* name) {
  const TreeLock lock;
  CStsTreeNode* clone = nullptr;
  Silently([&] { clone = Tree::Clone(*this, PathOf(name)); });
  return clone;
}
