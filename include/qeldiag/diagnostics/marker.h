#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/log_module.h>

#include <cstdint>

// Ends a log marker when the scope ends. For one thread.
//
//   CWFMarker marker;
//   marker.Init(module, "page");
//   marker.SetID(module->CreateMarker(marker.GetName()));
//   module->BeginMarker(marker.GetName(), __FILE__, __LINE__);
class QEL_API CWFMarker {
 public:
  CWFMarker();
  CWFMarker(const CWFMarker& other);
  CWFMarker& operator=(const CWFMarker& other);
  // Calls the module's EndMarker, unless the module is null or the id 0.
  ~CWFMarker();

  // Keeps 127 bytes of the name, and no reference to the module.
  void Init(ILogModule* module, const char* name);

  const char* GetName() const;
  int32_t GetID() const;
  void SetID(int32_t id);

 private:
  ILogModule* module_ = nullptr;
  int32_t id_ = 0;
  char name_[128] = {};
};
