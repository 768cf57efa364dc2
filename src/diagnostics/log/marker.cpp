/*
 * Keeps a marker's name and module together and, if the id is not zero at destruction, ends the
 * marker in that module, so that leaving a scope closes it.
 */
#include <qeldiag/diagnostics/marker.h>
#include <qeldiag/runtime/bounded_string.h>

CWFMarker::CWFMarker() = default;
CWFMarker::CWFMarker(const CWFMarker&) = default;
CWFMarker& CWFMarker::operator=(const CWFMarker&) = default;

CWFMarker::~CWFMarker() {
  if (id_ != 0 && module_ != nullptr) module_->EndMarker(name_, "??? (Local marker)", -1);
}

void CWFMarker::Init(ILogModule* module, const char* name) {
  strcpy_r(name_, sizeof name_, name);
  module_ = module;
}

const char* CWFMarker::GetName() const { return name_; }
int32_t CWFMarker::GetID() const { return id_; }
void CWFMarker::SetID(int32_t id) { id_ = id; }
