/*
 * Keeps one process-wide list of allocators, which enter it on construction and leave it on
 * destruction, so that statistics and calls to release memory can reach them. The list holds plain
 * pointers and owns nothing. Its lock stays held while allocators are called, so one being
 * destroyed on another thread waits in UnRegisterAllocator until the walk ends.
 */
#include <qeldiag/runtime/allocator_registry.h>

#include <algorithm>

#include "platform/immortal.h"

CRmMemAllocator::CRmMemAllocator() : CRmMemAllocator("RmMemLeak") {}

CRmMemAllocator::CRmMemAllocator(const char* id) : id_(id != nullptr ? id : "") {
  RmGetGlobalMemAllocatorMng().RegisterAllocator(this);
}

CRmMemAllocator::~CRmMemAllocator() { RmGetGlobalMemAllocatorMng().UnRegisterAllocator(this); }

bool CRmMemAllocator::GetAllocatorInfo(CRmMemAllocatorInfo& info) {
  // The entry points at the allocator's own id and must not be used after the allocator is gone.
  info = {.id = &id_};
  return true;
}

void CRmMemAllocator::TryToReleaseUnused() {}

bool CRmMemAllocatorMng::RegisterAllocator(CRmMemAllocator* allocator) {
  const ENTER_CRITICAL_SECTION guard(&lock_);
  if (std::ranges::find(allocators_, allocator) != allocators_.end()) return false;
  allocators_.push_back(allocator);
  return true;
}

bool CRmMemAllocatorMng::UnRegisterAllocator(CRmMemAllocator* allocator) {
  const ENTER_CRITICAL_SECTION guard(&lock_);
  return allocators_.remove(allocator) != 0;
}

bool CRmMemAllocatorMng::GetAllocatorStat(std::list<CRmMemAllocatorInfo>& statistics) {
  statistics.clear();
  const ENTER_CRITICAL_SECTION guard(&lock_);
  CRmMemAllocatorInfo info;
  for (CRmMemAllocator* allocator : allocators_) {
    if (allocator->GetAllocatorInfo(info)) statistics.push_back(info);
  }
  return !statistics.empty();
}

void CRmMemAllocatorMng::TryToReleaseUnused() {
  const ENTER_CRITICAL_SECTION guard(&lock_);
  // An allocator must not be destroyed from inside this call, which is walking the list under its
  // lock.
  for (CRmMemAllocator* allocator : allocators_) allocator->TryToReleaseUnused();
}

CRmMemAllocatorMng& RmGetGlobalMemAllocatorMng() {
  static qel::Immortal<CRmMemAllocatorMng> manager;
  return *manager;
}
