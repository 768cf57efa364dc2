// The exported ways to the indexed locks. They stand here because they trace a bad index.
#include <qeldiag/runtime/critical_section.h>

#include "diagnostics/errors/api_log_scope.h"
#include "runtime/sync/indexed_sections.h"

namespace {

constexpr int kBadIndex = 1;

bool IsSectionIndex(int index) { return index >= 0 && index < qel::kIndexedSectionCount; }

int RefuseIndex(const char* function) {
  qel::CApiLogScope(function, kMemoryModule).ReturnKernel(kBadIndex);
  return kBadIndex;
}

CritSect* SectionOrThrow(int index) {
  if (IsSectionIndex(index)) return qel::GetIndexedCritSect(index);
  const qel::CApiLogScope trace("ENTER_CRITICAL_SECTION", kMemoryModule);
  trace.Enter("idx=%i", index);
  trace.ReturnKernel(kBadIndex);
  throw int{kBadIndex};
}

}  // namespace

int kQelEnterCriticalSection(int index) {
  if (!IsSectionIndex(index)) return RefuseIndex("kQelEnterCriticalSection");
  qel::GetIndexedCritSect(index)->Enter();
  return 0;
}

int kQelLeaveCriticalSection(int index) {
  if (!IsSectionIndex(index)) return RefuseIndex("kQelLeaveCriticalSection");
  qel::GetIndexedCritSect(index)->Leave();
  return 0;
}

ENTER_CRITICAL_SECTION::ENTER_CRITICAL_SECTION(int index)
    : ENTER_CRITICAL_SECTION(SectionOrThrow(index)) {}
