// The inside of the settings tree. Everything here needs a ValuesLock, unless it says otherwise.
#pragma once

#include <qeldiag/settings/tree.h>

#include <string_view>
#include <vector>

#include "settings/state.h"

namespace qel::settings {

// For a change of the tree that a caller has asked for. The ValuesLock alone guards the tree, so
// that a reference can find its target, and make the references on the way, in the middle of a
// read.
class TreeLock {
  ENTER_CRITICAL_SECTION tree_{GetIndexedCritSect(kSettingsTreeSection)};
  ValuesLock values_;
};

// While it lives, every node that is made is paid for from `bytes`. Making one that cannot be paid
// for throws STSMN_INVALIDFILE_ERR, and leaves no bytes. Limits may nest, and then all hold.
class GrowthLimit {
 public:
  explicit GrowthLimit(size_t& bytes);
  GrowthLimit(const GrowthLimit&) = delete;
  GrowthLimit& operator=(const GrowthLimit&) = delete;
  ~GrowthLimit();

  // The most that the nodes along a full name cost.
  static size_t CostOfPath(std::string_view name);
  static void PayForNode(std::string_view name);

 private:
  const TreeLock lock_;
  size_t& bytes_;
  GrowthLimit* const outer_;
};

class Tree {
 public:
  using Node = CStsTreeNode;

  // How far a path leads.
  struct Descent {
    bool found() const { return rest.empty(); }

    Node* node;
    std::string_view rest;
    bool at_link = false;  // `rest` lies below the link `node`.
  };

  // StsManRoot, also for a shared object that is initialised before ours. Needs no lock.
  static Node& Root();

  static bool IsLink(const Node& node) {
    return node.HasSetting() && State::Of(*node.GetSetting()).is_link();
  }
  static bool IsReference(const Node& node) {
    return node.HasSetting() && node.GetSetting()->GetType() == STSTYPES::REFERENCE;
  }
  static bool IsCloneRoot(const Node& node) {
    return node.origin_ != nullptr && node.origin_->parent_ == node.parent_;
  }
  static bool IsWithin(const Node* node, const Node& top);
  // Whether a link on that node, which may be null, can have the path as its value.
  static bool MayBeLinkedTo(Node* link, std::string_view path);

  // Stops at a missing node and at a link.
  static Descent Descend(Node& top, std::string_view path);
  // Goes on below a link, where it makes what is missing.
  static Descent Search(Node& top, std::string_view path);
  // The node, made as far as it is missing. Null if it would lie too deep.
  static Node* MakePath(Node& top, std::string_view path);
  static Node& MakeChild(Node& parent, std::string_view key);

  static Node* Add(Node& top, std::string_view path, CBaseSettingData* setting);
  // The setting is destroyed unless the tree takes it.
  static Node* Offer(Node& top, std::string_view path, std::unique_ptr<CBaseSettingData> setting);

  // In pre-order.
  template <class N>
  static void ForEach(N& top, const auto& visit) {
    visit(top);
    for (const auto& [key, child] : top.children_) ForEach<N>(*child, visit);
  }

  // Cloning, but it lets exceptions through.
  static Node* Clone(Node& node, std::string_view name);
  // Without the node itself.
  static std::vector<Node*> RingOf(const Node& node);
  static std::vector<Node*> ClonesOf(const Node& origin);
  static void JoinRing(Node& clone, Node& origin);
  static void LeaveRing(Node& node) noexcept;
  static void CopyChildren(const Node& source, Node& target, bool cloned);
  // Null for null, and for the clone of a reference: that is made when it is looked for.
  static std::unique_ptr<CBaseSettingData> CopySetting(CBaseSettingData* setting, bool cloned);

 private:
  class Addition;

  static void AddCompatibilityLink(Node& node);
};

// Null is the empty path.
constexpr std::string_view PathOf(const char* path) { return path != nullptr ? path : ""; }

// The last component of a dotted name.
constexpr std::string_view LastComponent(std::string_view name) {
  return name.substr(name.rfind('.') + 1);
}

}  // namespace qel::settings
