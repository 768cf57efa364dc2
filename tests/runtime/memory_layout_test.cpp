/*
 * Tests the memory layout log, which writes a line to standard output for pages and failed
 * allocations, and the statistics on the address space and working set. The log's settings last
 * from one test to the next, so each test that turns it on turns it off again. The statistics are
 * compared before and after mapping a region of known size, with room for other changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/memory_layout.h>
#include <qeldiag/runtime/string_buffer.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <future>
#include <regex>
#include <string>

// The log gets its pages as pointers to this type and learns their weight only through the
// callback, so the test can define it as it likes.
struct QELPAGESTRUCT {
  int weight;
};

namespace {

// What `calls` writes, with each well-formed statistics text cut off.
std::string Lines(auto calls) {
  testing::internal::CaptureStdout();
  calls();
  // These figures differ from run to run, so they are removed. A malformed text does not match,
  // stays in the line and fails the comparison.
  const std::regex statistics(
      R"( +\d+\.\dM \(in +\d+\)\. Free: .*\. Reserve: .*\. Commit: .*M\. \d+ stacks)");
  return std::regex_replace(testing::internal::GetCapturedStdout(), statistics, "");
}

void FailAnAllocation() { EXPECT_EQ(D_RmAlloc(SIZE_MAX), nullptr); }

TEST(MemoryLayout, NotesFailedAllocationsWhileItIsOn) {
  EXPECT_EQ(Lines(FailAnAllocation), "");
  EXPECT_EQ(RmLogMemoryLayoutEnable(7, nullptr), 7);
  EXPECT_EQ(Lines(FailAnAllocation), "0  id=0  MEM!\n");
  // A failed reallocation writes no line, unlike the failed allocation above.
  EXPECT_EQ(Lines([] { EXPECT_EQ(D_RmReAlloc(nullptr, SIZE_MAX), nullptr); }), "");
  RmLogMemoryLayoutEnable(0, nullptr);
  EXPECT_EQ(Lines(FailAnAllocation), "");
}

TEST(MemoryLayout, KeepsPagesInTheirSlots) {
  // The first column adds up what this returns: 31 is 10 and 20 for the two pages and 1 for null.
  RmLogMemoryLayoutEnable(1, [](QELPAGESTRUCT* page) { return page ? page->weight : 1; });
  QELPAGESTRUCT first{10}, second{20}, unknown{40};
  const auto calls = [&] {
    RmLogMemoryLayout("reserve", reinterpret_cast<QELPAGESTRUCT*>(1));
    RmLogMemoryLayout("new", &second);
    // Writes no line, but puts the page into the slot reserved under id 1, where the next call
    // finds it.
    RmLogMemoryLayoutHPAGE(&first);
    RmLogMemoryLayout("known", &first);
    RmLogMemoryLayout(nullptr, &first);
    // Deleting a page that was never logged writes nothing.
    RmLogMemoryLayout(nullptr, &unknown);
    RmLogMemoryLayout("again", &first);
  };
  EXPECT_EQ(Lines(calls),
            "1  id=1  reserve\n"
            "1  id=2  new\n"
            "31 id=1  known\n"
            "31 id=1  Del\n"
            "22 id=3  again\n");
  RmLogMemoryLayoutEnable(0, nullptr);
}

struct Statistics {
  double private_mib;
  unsigned reserved_mib, read_write_mib, stacks;
};

Statistics ReadStatistics() {
  // The word at the front shows that the statistics are appended and do not replace the text.
  buff_of<char> line("kept ");
  MemStatLine(line);
  Statistics read{};
  EXPECT_EQ(std::sscanf(line.str(),
                        "kept %lfM (in %*u). Free: %*uM, %*uM, %*uM %*dM (in %*u). Reserve: %uM "
                        "(in %*u). Commit: %uM rdwr (in %*u) %*dM. %u stacks",
                        &read.private_mib, &read.reserved_mib, &read.read_write_mib, &read.stacks),
            4);
  return read;
}

TEST(MemoryStatistics, FollowTheAddressSpace) {
  constexpr size_t kSize = 200 << 20;
  const Statistics before = ReadStatistics();
  // Without access rights the region counts as reserved only. Making it writable below moves its
  // 200 MiB to the private and read-write figures.
  void* region = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const Statistics reserved = ReadStatistics();
  mprotect(region, kSize, PROT_READ | PROT_WRITE);
  const Statistics committed = ReadStatistics();
  munmap(region, kSize);

  EXPECT_NEAR(reserved.reserved_mib, before.reserved_mib + 200, 10);
  EXPECT_NEAR(reserved.private_mib, before.private_mib, 10);
  EXPECT_NEAR(committed.private_mib, before.private_mib + 200, 10);
  EXPECT_NEAR(committed.read_write_mib, before.read_write_mib + 200, 10);
  // The statistics are read on a new thread, whose own stack raises the count.
  EXPECT_GT(std::async(std::launch::async, ReadStatistics).get().stacks, before.stacks);
}

TEST(MemoryStatistics, WorkingSetRisesAndItsPeakStays) {
  constexpr size_t kSize = 32 << 20;
  const size_t before = GetWorkingSetSize(false);
  void* region = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  EXPECT_GT(GetWorkingSetSize(false), before + kSize / 2);
  munmap(region, kSize);
  // The region is gone from the current size, but the peak still includes it.
  EXPECT_GT(GetWorkingSetSize(true), GetWorkingSetSize(false) + kSize / 2);
  // Rounds to the nearest MiB: one byte less than half gives 0 and exactly half gives 1.
  EXPECT_EQ(BytesToMiB(524'287), 0u);
  EXPECT_EQ(BytesToMiB(524'288), 1u);
}

}  // namespace
