// What all settings have in common: a type, flags, a text form and a place in the tree.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>
#include <memory>

class CStsTreeNode;
namespace qel::settings {
class State;
}

enum class STSTYPES : int32_t {
  ANY = -1,   // Only for CStsTreeNode::dump_type.
  UNDEFINED,  // Pending text for a setting that nobody has declared yet.
  ENUM,
  INT,
  DOUBLE,
  BOOL,
  STRING,
  USTRING,
  ARRAY_INT,
  ARRAY_DOUBLE,
  ARRAY_ENUM,
  ARRAY_BOOL,
  SET,  // An array whose element v is 1 when the value v is a member.
  REFERENCE,
};

enum STSFLAGS : uint32_t {
  HIDDEN = 0x1,  // Left out of enumerations, and of a full file while it has its default.
  INFO = 0x2,
  DONTSAVE = 0x4,
  GLOBAL = 0x8,    // One value for all collections.
  ENCRYPT = 0x10,  // The text form is encrypted under the user's key.
  USER = 0x20,     // May be deleted from the tree.
  BITFIELD = 0x40,
  STAYINPENDING = 0x80,      // Reads its default and only keeps texts, until LeavePendingState.
  CLONEDBIT = 0x100,         // A clone's copy, which is reset only by force.
  DONTSETTODEFAULT = 0x200,  // The tree's resets pass it by.
  SLINK = 0x400,             // An 8-bit string that names a subtree: a symbolic link.
  REDECLARE = 0xFF0000,      // Replaces the flags and the default of an earlier declaration.
  NOINHERIT = 0x40000000,    // Zero or null in a collection that is made from another.
  ASREFERENCE = 0x80000000,  // Asks a handle's constructor for a reference in place of a value.
};

// The result of reading or writing a setting's text.
enum tagSTSIRC : int32_t {
  STSIRC_NO_CRYPTO = -4,  // There is no crypto provider, or it failed to encrypt.
  STSIRC_INVALID_TEXT = -3,
  STSIRC_VALUELESS = -2,  // A reference without a target.
  STSIRC_SMALL_BUFFER = -1,
  STSIRC_OK = 0,
  STSIRC_NO_SESSION = 1,  // The thread's session id names no collection.
  STSIRC_NO_SLOT = 2,
  STSIRC_FAILED = 3,    // Memory ran out.
  STSIRC_NO_TEXT = 4,   // A pending setting has no text in this collection.
  STSIRC_NO_STORE = 5,  // There are no collections.
};

// The base of all settings. On its own it is a pending value, which holds a text for each
// collection until a typed setting takes its place.
//
// Values are those of the calling thread's collection. Any thread may read and write them; that
// takes indexed lock 5 and never throws. A write that cannot be done is dropped. Constructors,
// assignments and the changes of a default may throw std::bad_alloc.
class QEL_API CBaseSettingData {
 public:
  using ChangeCallback = void (*)(CBaseSettingData* setting);

  CBaseSettingData();
  // The tree's copy: it has no callback, and `cloned` adds CLONEDBIT and USER or removes CLONEDBIT.
  CBaseSettingData(CBaseSettingData* other, bool cloned);
  // Every copy has values of its own in all collections, and takes no node along.
  CBaseSettingData(const CBaseSettingData& other);
  CBaseSettingData& operator=(const CBaseSettingData& other);
  virtual ~CBaseSettingData();

  virtual bool IsDefault() const;
  // A typed setting with CLONEDBIT needs `force`. A pending one drops its text.
  virtual void SetToDefault(bool force);
  // Calls no callback, and leaves a NOINHERIT value alone. False if a collection that is needed
  // does not exist.
  virtual bool CopyBetweenSessions(int from, int to);
  // For references; null for the others.
  virtual CStsTreeNode* GetSLinkNode() const;
  // Called when the setting is put on a node.
  virtual void SetSLinkNode();

  STSTYPES GetType() const;
  unsigned GetFlags() const;
  bool IsSetFlg(unsigned mask) const { return (GetFlags() & mask) == mask; }

  CStsTreeNode* GetContainingNode() const;
  void SetContainingNode(CStsTreeNode* node);
  // The node's; false and 0xFFFFFFFF without one.
  bool SetReservedData(unsigned value);
  unsigned GetReservedData() const;

  // The one function that is called after a change of the value, on the writing thread and under
  // lock 5. It must not add, clone or delete settings or collections. What it throws is dropped.
  void AddOnChangeCallback(ChangeCallback callback);

  // Forgets the values of all collections.
  void DontCareJustSetToDefault();

  // The text form, which docs/settings.md describes. An ENCRYPT setting, also through a reference,
  // gives it encrypted and takes it either way. With a null buffer `*size` becomes the size that is
  // needed, NUL included; so it does with a buffer that is too small, which is emptied.
  tagSTSIRC GetValueAsString(char* buffer, unsigned* size) const;
  tagSTSIRC SetValueAsString(const char* text);

  // Takes over the texts of a pending setting, to keep them.
  void CopyPendingValues(const CBaseSettingData* pending);
  // These two turn pending texts into values. A collection whose text is not valid keeps its value;
  // with "Global.FailOnBadPending" on, the QELERR API_STS_SYNTAX_ERR is then recorded and thrown.
  void SetValuesFromPendingSetting(const CBaseSettingData* pending);
  // Ends STAYINPENDING; false for an untyped setting and for one without that flag.
  bool LeavePendingState();

 protected:
  explicit CBaseSettingData(std::unique_ptr<qel::settings::State> state);

  virtual tagSTSIRC GetValueAsStringWithoutEncrypt(char* buffer, unsigned* size) const;
  virtual tagSTSIRC SetValueAsStringWithoutEncrypt(const char* text);

 private:
  friend class CRefSettingData;
  friend class qel::settings::State;

  std::unique_ptr<qel::settings::State> state_;
};

QEL_API CBaseSettingData* CreateBaseSettingData();
// For a setting that no node owns. Null is allowed.
QEL_API void DeleteSettingData(CBaseSettingData* setting);
