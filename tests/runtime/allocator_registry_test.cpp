/*
 * Checks that allocators are known to the global manager from construction to destruction, while
 * copies stay unknown. Pool reports 5 until the manager passes TryToReleaseUnused on to it; Report
 * flattens the manager's statistics into text for comparison.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/allocator_registry.h>

#include <list>
#include <string>

namespace {

// Has something to report until it has been told to release it.
class Pool : public CRmMemAllocator {
 public:
  using CRmMemAllocator::CRmMemAllocator;

  bool GetAllocatorInfo(CRmMemAllocatorInfo& info) override {
    CRmMemAllocator::GetAllocatorInfo(info);
    info.statistics[0] = unused_;
    return unused_ != 0;
  }
  void TryToReleaseUnused() override { unused_ = 0; }

 private:
  int unused_ = 5;
};

std::string Report() {
  // Starts with one stale record, which the manager must discard for the report to match.
  std::list<CRmMemAllocatorInfo> records(1);
  if (!RmGetGlobalMemAllocatorMng().GetAllocatorStat(records)) return "none";
  std::string report;
  for (const auto& info : records) report += *info.id + std::to_string(info.statistics[0]) + " ";
  return report;
}

TEST(AllocatorRegistry, KnowsAllocatorsButNotTheirCopies) {
  CRmMemAllocatorMng& manager = RmGetGlobalMemAllocatorMng();
  {
    Pool pool("pool");
    CRmMemAllocator plain;
    EXPECT_FALSE(manager.RegisterAllocator(&pool));
    {
      Pool copy(pool);
      EXPECT_EQ(*copy.GetId(), "pool");
      EXPECT_FALSE(manager.UnRegisterAllocator(&copy));
    }
    // RmMemLeak is the name that plain has by default; it stays listed with 0, whereas Pool drops
    // out once released.
    EXPECT_EQ(Report(), "pool5 RmMemLeak0 ");
    manager.TryToReleaseUnused();
    EXPECT_EQ(Report(), "RmMemLeak0 ");
  }
  EXPECT_EQ(Report(), "none");
}

}  // namespace
