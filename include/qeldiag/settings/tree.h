// The tree on which all settings live, and its files, registry keys and dumps. docs/settings.md
// describes the formats.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/platform/registry_root.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/settings/setting.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qel::settings {
class Tree;
}

// What a pointer to a node is called outside the toolkit.
struct QELSTSSTRUCT;

// A node owns its children and at most one setting. Paths are dotted names relative to the node,
// and ignore ASCII case; children are in the order of their lower-case names. No node is made more
// than 256 levels deep.
//
// Any thread may call any operation, but none may use a node or a setting that another is deleting
// or replacing. What adds nodes may throw std::bad_alloc, unless it says otherwise.
class QEL_API CStsTreeNode {
 public:
  // Gets (0, word, null) for ":thr_word:" and ":mod_word:", and (1, name, value) for a threshold.
  using LoadCallback = void (*)(int kind, const char* name, const char* value);

  explicit CStsTreeNode(const char* name);
  // Copies are deep and are no clones. A new copy is the root of a tree of its own; a node that is
  // assigned to keeps its place, and its name if it has a parent.
  CStsTreeNode(const CStsTreeNode& other);
  CStsTreeNode& operator=(const CStsTreeNode& other);
  ~CStsTreeNode();

  // Null unless the handle is a node.
  static CStsTreeNode* CheckHandle(QELSTSSTRUCT* handle);

  // The full name, in the case in which it was first given.
  const char* GetSymbolicName() const { return name_.c_str(); }
  CStsTreeNode* GetParentNode() const { return parent_; }
  void SetParentNode(CStsTreeNode* parent) { parent_ = parent; }
  CStsTreeNode* GetRootOfTree();
  bool HasChildren() const;
  // The child after `previous`, or the first for null. HIDDEN settings need `all`.
  CStsTreeNode* EnumerateChildNodes(const CStsTreeNode* previous, bool all) const;

  bool HasSetting() const { return setting_ != nullptr; }
  CBaseSettingData* GetSetting() const { return setting_.get(); }
  // Takes the setting over, unless the node has one: then it gives false.
  bool SetSetting(CBaseSettingData* setting);

  // A word for the caller's use, which the node shares with its ring of clones.
  unsigned GetReservedData() const;
  void SetReservedData(unsigned value);

  // The node, or else the deepest one on the way to it. A path through a symbolic link is always
  // found: it leads to a reference, which is made on first use. `found` may be null.
  CStsTreeNode* SearchChildNode(const char* path, bool* found);
  // Gives a missing node a pending value, or a reference if this node is a link.
  CStsTreeNode* SearchOrCreateChildNode(const char* path, bool* found);

  // Puts the setting, which may be null, on the node at that path, and copies of it on the node's
  // clones. It replaces a pending or STAYINPENDING setting and takes over its texts, which may
  // throw as SetValuesFromPendingSetting does. Any other setting stays, and the new one remains the
  // caller's: it then has no containing node. Null when a null setting meets one.
  CStsTreeNode* AddChildNode(const char* path, CBaseSettingData* setting);
  // The same; gives the setting that the node has afterwards.
  CBaseSettingData* AddChildNodeSPtr(const char* path, CBaseSettingData* setting);

  // Deletes the child and its clones; a node that has children only loses its setting. False, with
  // nothing changed, unless the setting is USER or, with `force`, pending.
  bool DeleteChildNode(CStsTreeNode* child, bool force);
  bool DeleteAllChildren(bool force);

  // Copies the subtree to `name`, relative to the parent. What is declared in the origin later
  // appears in the clone too. Null without memory, and (STSMN_OPNOTALLOWED_ERR) for the root, a
  // link, a reference, and a name that exists or lies inside the subtree.
  CStsTreeNode* Cloning(const char* name);
  CStsTreeNode* GetCloneOrigin() const { return origin_; }
  void SetCloneOrigin(CStsTreeNode* origin) { origin_ = origin; }
  // The next in the ring of an origin and its clones; the node itself while it is alone.
  CStsTreeNode* GetCloneBrother() const { return brother_; }
  void SetCloneBrother(CStsTreeNode* brother) { brother_ = brother; }

  // For a link: looks up the target of a reference below it. False if there is no such node.
  bool SetReferenceOnOrigin(CStsTreeNode* reference);

  // From one collection to another. False if a value could not be copied, and if a node without a
  // setting is asked for its own alone.
  bool CopyValues(int from, int to, bool recursive);
  // In the calling thread's collection. DONTSETTODEFAULT settings stay as they are.
  void SetSubtreeToDefault(bool also_cloned, bool also_global);
  void SetChildSubtreesToDefault(bool also_cloned, bool also_global);
  // DontCareJustSetToDefault for every setting.
  void SetSubtreeToDefaultAfterDestroyStsStore();
  void SetChildSubtreesToDefaultAfterDestroyStsStore();
  // For this node's setting and those of its ring.
  bool LeavePendingState();

  // Saving and loading work in the calling thread's collection, and never throw. Saves write full
  // names, so load them on the root. A load that fails keeps what it has changed. One whose
  // clones outgrow about 256 MiB fails there.

  // Writes the changed settings, or with `full` all of them; with a null name, to the log. A disk
  // file is replaced whole or not at all; one appended to gets its old text and the new one anew.
  // 1: saved. -1: saved without values that could not be encrypted. 0: not saved.
  int SaveSubtree(const char* file_name, bool full, bool append) const;
  // 1: loaded. -1: loaded without ENCRYPT values, for want of a crypto provider.
  // 0: failed, OR LOADED FROM A FULL SAVE, which records no error. `callback` may be null. The file
  // is read up to the size it tells at the start; one that tells 0 is read to its end.
  int LoadSubtree(const char* file_name, LoadCallback callback);
  // Results as for SaveSubtree. The key changes whole or not at all.
  int SaveSubtreeToReg(HKEY root, const char* subkey, bool full, bool append) const;
  // 0: loaded. -1: loaded from a full save. -2: a value was rejected. 1: FAILED. A key that may
  // only be read is loaded.
  int LoadSubtreeFromReg(HKEY root, const char* subkey);

  // Writes a line to `dump_filedesc` for each setting that passes the filters below. False if a
  // value could not be encrypted. The controls serve one thread at a time.
  bool DumpSubtree();
  // The dump's steps, for a node that has a setting.
  bool DumpMatchType() const;
  bool DumpMatchFlags() const;
  bool DumpMatchValue() const;
  void DumpWriteType() const;
  void DumpWriteFlags() const;
  bool DumpWriteValue() const;
  void DumpWriteEnumType() const;

  static HQELFILE dump_filedesc;
  static uint32_t dump_format;  // The fields: 1 type, 2 flags, 4 value, 8 enumeration elements.
  static STSTYPES dump_type;
  static bool dump_negtype;
  static uint32_t dump_flgs;  // Bits that must all be set; 0xFFFFFFFF for no filter.
  static bool dump_negflgs;
  static int dump_isdefault;          // 0 for changed values, -1 for all, else for defaults.
  static uint32_t dump_numofwritten;  // Counts the lines, and is never reset.

 private:
  friend class qel::settings::Tree;

  struct KeyOrder {
    bool operator()(std::string_view left, std::string_view right) const;
  };
  // A key is the end of the child's own name.
  using Children = std::map<std::string_view, std::unique_ptr<CStsTreeNode>, KeyOrder>;

  char tag_[4] = {'E', 'D', 'O', 'N'};
  uint32_t reserved_ = 0;
  std::string name_;
  CStsTreeNode* parent_ = nullptr;
  CStsTreeNode* origin_ = nullptr;
  CStsTreeNode* brother_ = this;
  std::unique_ptr<CBaseSettingData> setting_;
  Children children_;
};

// StsManRoot->AddChildNodeSPtr.
QEL_API CBaseSettingData* AddChildNodeSPtr(const char* path, CBaseSettingData* setting);

extern "C" {

// Made when the library is loaded, or by a declaration that comes earlier. Never destroyed.
extern QEL_API CStsTreeNode* StsManRoot;

// The hook, or none for null, gets the session id and the text whenever a file sets the existing
// setting "APIMore.Output.TextFormat". An error that it returns fails the load.
QEL_API void SetApiMOutputFormatFunc(QELERR (*hook)(int sid, const char* text));

}  // extern "C"
