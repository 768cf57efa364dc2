// Adding nodes and settings to the tree, and to the clones of what they are added to.

#include <algorithm>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/separated_text.h"
#include "settings/tree.h"

namespace qel::settings {
namespace {

// Every node holds its full name and walks recurse, so a file must not make the tree bottomless.
constexpr int kMaxDepth = 256;

// About what a node and its setting take, without the name.
constexpr size_t kNodeBytes = 384;

constinit GrowthLimit* g_innermost_limit = nullptr;

// Stored settings still spell these nodes' last component wrongly.
constexpr std::string_view kRenamedNodes[] = {
    "converters.text.pdf.processingmode",
    "converters.text.pdfedited.processingmode",
    "converters.text.pdfimageontext.processingmode",
    "converters.text.pdfimagesubst.processingmode",
};
constexpr std::string_view kMisspeltName = "ProccesingMode";

int DepthOf(const CStsTreeNode* node, std::string_view rest) {
  int depth = 0;
  for (; node->GetParentNode() != nullptr; node = node->GetParentNode()) ++depth;
  for (; !rest.empty(); TakeUpTo(rest, '.')) ++depth;
  return depth;
}

bool IsOpen(const CStsTreeNode& node) {
  return !node.HasSetting() || State::Of(*node.GetSetting()).is_pending();
}

}  // namespace

GrowthLimit::GrowthLimit(size_t& bytes)
    : bytes_(bytes), outer_(std::exchange(g_innermost_limit, this)) {}

GrowthLimit::~GrowthLimit() { g_innermost_limit = outer_; }

size_t GrowthLimit::CostOfPath(std::string_view name) {
  const size_t depth = std::min<size_t>(std::ranges::count(name, '.') + 1, kMaxDepth);
  return depth * (kNodeBytes + name.size());
}

void GrowthLimit::PayForNode(std::string_view name) {
  for (GrowthLimit* limit = g_innermost_limit; limit != nullptr; limit = limit->outer_) {
    limit->bytes_ -= std::min(limit->bytes_, kNodeBytes + name.size());
    if (limit->bytes_ == 0) throw QELERR{STSMN_INVALIDFILE_ERR};
  }
}

// One setting on its way into the tree. A pending text that does not convert must not leave the
// clones half done, so its failure is thrown last.
class Tree::Addition {
 public:
  explicit Addition(CBaseSettingData* setting) : setting_(setting) {}

  void PutOn(Node& node) {
    // A pending value stands for the whole ring, whichever of its nodes is declared.
    const std::vector<Node*> others = node.HasSetting() ? RingOf(node) : ClonesOf(node);
    Install(node, setting_);
    for (Node* other : others) InstallCopy(*other);
  }

  Node* PutBelow(Node& top, std::string_view path) {
    Node* leaf = MakePath(top, path);
    if (leaf == nullptr) return nullptr;
    Install(*leaf, setting_);
    for (Node* clone : ClonesOf(top)) {
      Node* twin = Descend(*clone, path).at_link ? nullptr : MakePath(*clone, path);
      if (twin == nullptr) continue;
      InstallCopy(*twin);
      for (Node* node = leaf; node != &top; node = node->parent_, twin = twin->parent_) {
        JoinRing(*twin, *node);
      }
    }
    return leaf;
  }

  void ThrowFailure() const {
    if (failure_ != QEL_OK) throw QELERR{failure_};
  }

 private:
  void InstallCopy(Node& node) {
    if (IsOpen(node)) Install(node, CopySetting(setting_, /*cloned=*/true).release());
  }

  void Install(Node& node, CBaseSettingData* setting) {
    if (setting == nullptr) return;
    const std::unique_ptr<CBaseSettingData> pending = std::move(node.setting_);
    node.SetSetting(setting);
    if (pending == nullptr) return;
    if (pending->IsSetFlg(CLONEDBIT)) State::Of(*setting).AddFlags(CLONEDBIT | USER);
    if (setting->IsSetFlg(STAYINPENDING)) return setting->CopyPendingValues(pending.get());
    try {
      setting->SetValuesFromPendingSetting(pending.get());
    } catch (const QELERR code) {
      failure_ = code;
    }
  }

  CBaseSettingData* const setting_;
  QELERR failure_ = QEL_OK;
};

Tree::Node* Tree::Add(Node& top, std::string_view path, CBaseSettingData* setting) {
  const Descent descent = Search(top, path);
  Node* node = descent.node;
  Addition addition(setting);
  if (!descent.found()) {
    node = addition.PutBelow(*node, descent.rest);
  } else if (setting == nullptr || setting == node->GetSetting()) {
    return setting == node->GetSetting() ? node : nullptr;
  } else if (IsOpen(*node)) {
    addition.PutOn(*node);
  } else if (setting->IsSetFlg(REDECLARE)) {
    State::Of(*node->GetSetting()).Redeclare(State::Of(*setting));
  }
  addition.ThrowFailure();
  return node;
}

Tree::Node* Tree::Offer(Node& top, std::string_view path,
                        std::unique_ptr<CBaseSettingData> setting) {
  // Also when Add throws, which it may after it has taken the setting.
  const auto drop_unless_taken = [](CBaseSettingData* offered) {
    if (offered->GetContainingNode() == nullptr) delete offered;
  };
  const std::unique_ptr<CBaseSettingData, decltype(drop_unless_taken)> offered(setting.release());
  return Add(top, path, offered.get());
}

Tree::Node* Tree::MakePath(Node& top, std::string_view path) {
  if (DepthOf(&top, path) > kMaxDepth) return nullptr;
  Node* node = &top;
  while (!path.empty()) node = &MakeChild(*node, TakeUpTo(path, '.'));
  return node;
}

Tree::Node& Tree::MakeChild(Node& parent, std::string_view key) {
  const auto next = parent.children_.lower_bound(key);
  if (next != parent.children_.end() && EqualsIgnoringCase(next->first, key)) return *next->second;

  auto made = std::make_unique<Node>("");
  Node& child = *made;
  child.parent_ = &parent;
  if (parent.parent_ != nullptr || !parent.name_.empty()) child.name_ = parent.name_ + '.';
  child.name_ += key;
  GrowthLimit::PayForNode(child.name_);
  parent.children_.emplace_hint(next, LastComponent(child.name_), std::move(made));
  AddCompatibilityLink(child);
  return child;
}

void Tree::AddCompatibilityLink(Node& node) {
  constexpr unsigned kFlags = HIDDEN | INFO | DONTSAVE | GLOBAL | DONTSETTODEFAULT | SLINK;
  for (const std::string_view name : kRenamedNodes) {
    if (!EqualsIgnoringCase(node.name_, name)) continue;
    Offer(*node.parent_, kMisspeltName,
          std::make_unique<CStringSettingData>(kFlags, name.data(), node.GetRootOfTree()));
  }
}

}  // namespace qel::settings
