// A register of the toolkit's custom allocators, through which all of them can be asked for their
// statistics or to give memory back.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/critical_section.h>

#include <cstdint>
#include <list>
#include <string>

struct CRmMemAllocatorInfo {
  void Clear() { *this = {}; }

  const std::string* id = nullptr;  // The allocator's own; valid while that lives.
  uint64_t statistics[5] = {};      // Their meaning is the allocator's.
};

// Is in the global register from its construction to its destruction. A derived class that another
// thread may be asking for statistics should unregister itself first thing in its destructor.
class QEL_API CRmMemAllocator {
 public:
  CRmMemAllocator();
  explicit CRmMemAllocator(const char* id);
  // These copy the id only; a copy is not registered.
  CRmMemAllocator(const CRmMemAllocator&) = default;
  CRmMemAllocator& operator=(const CRmMemAllocator&) = default;
  virtual ~CRmMemAllocator();

  // The register calls these two under its lock; they must not destroy an allocator.
  // False keeps the allocator out of the statistics.
  virtual bool GetAllocatorInfo(CRmMemAllocatorInfo& info);
  virtual void TryToReleaseUnused();

  const std::string* GetId() const { return &id_; }

 private:
  std::string id_;
};

// Keeps allocators in the order of their registration, and owns none. Any thread may use it.
class QEL_API CRmMemAllocatorMng {
 public:
  // False if it is registered already.
  bool RegisterAllocator(CRmMemAllocator* allocator);
  // False if it was not registered.
  bool UnRegisterAllocator(CRmMemAllocator* allocator);

  // Replaces `statistics`; false if that leaves it empty.
  bool GetAllocatorStat(std::list<CRmMemAllocatorInfo>& statistics);
  void TryToReleaseUnused();

 private:
  CritSect lock_{CritSect::kNotCollected};
  std::list<CRmMemAllocator*> allocators_;
};

// It is never destroyed.
QEL_API CRmMemAllocatorMng& RmGetGlobalMemAllocatorMng();
