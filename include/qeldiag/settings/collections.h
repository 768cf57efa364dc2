// Settings collections, or sessions. Each holds a value of its own for every setting that is not
// GLOBAL, and each thread works in the one that its session id names: 0 until it chooses another.
// Any thread may call these functions, and none throws.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <cstdint>

// What the toolkit's other modules keep for a collection. The library gives the fields their first
// values, and uses only the last three.
struct tagSESSIONDATA {
  uint64_t field1;
  uint64_t field2;
  uint8_t field3[32];
  uint64_t field4;
  uint64_t field5;
  uint64_t field6;
  uint32_t field7[8];  // {0, 0, 300, 300, 0, 0, 1, 0}
  uint32_t field8;
  int32_t image_tls[2];  // From ImgInitTls.
  uint32_t field10;
  uint32_t field11;
  uint32_t field12;  // 1
  uint64_t field13[4];
  // Called by RmDeleteSettingsCollection, with the collection as the thread's current one.
  void (*clean_up)();
  int32_t parent;  // -1 for none, -2 in collection 0.
  uint32_t sid;
};

extern "C" {

// Counted. The first start makes collection 0; the last end drops every collection, without their
// clean-up calls. Outside these two, settings that are not GLOBAL read their defaults and ignore
// what is written.
QEL_API void RmInitSettingsCollection();
QEL_API void RmQuitSettingsCollection();

// The lowest free id, for a collection that starts with the parent's values; those of NOINHERIT
// settings are zero or null. If `parent` names no collection it starts with the defaults, and with
// collection 0's values for CLONEDBIT and DONTSETTODEFAULT settings.
// -1 (STSMN_NOSESSION_ERR) before the start, with 1000 collections in use, or without memory.
QEL_API int RmCreateSettingsCollection(int parent);
// Returns 0. Collection 0 stays. A thread that goes on using the id reads -1, -1.0 or null.
QEL_API QELERR RmDeleteSettingsCollection(int sid);

// Null, and 0, unless the collection exists.
QEL_API tagSESSIONDATA* SessionData(int sid);
QEL_API int SessionValid(int sid);

// The calling thread's session id. RmGetSID reads 0xFAFBFCFD as 0, the other as it stands.
QEL_API int RmGetSID();
QEL_API int RmGetSID4Log();
// Does not check the id, and takes -1 for 0. Returns the previous one.
QEL_API int RmSetSID(int sid);

// Writes -1 and 12 into two 32-bit integers.
QEL_API void ImgInitTls(void* pair);

}  // extern "C"

// Gives the calling thread another session id to the end of the scope.
class QEL_API CSIDSwitch {
 public:
  [[nodiscard]] explicit CSIDSwitch(int sid) : previous_(RmSetSID(sid)) {}
  CSIDSwitch(const CSIDSwitch&) = default;
  CSIDSwitch& operator=(const CSIDSwitch&) = default;
  ~CSIDSwitch() { RmSetSID(previous_); }

 private:
  int previous_;
};
