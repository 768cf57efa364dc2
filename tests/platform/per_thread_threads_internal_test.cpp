/*
 * Checks that a per-thread object still answers, with its value intact, while another thread_local
 * of the same thread is being destroyed, and that it is gone once the thread is joined.
 */
#include "platform/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using qel::platform::PerThread;

std::atomic<int> alive;

struct Record {
  Record() { ++alive; }
  ~Record() { --alive; }
  int value = 0;
};

TEST(PerThread, ServesAHostsThreadLocalDestructorAndEndsWithTheThread) {
  struct LateCaller {
    ~LateCaller() { EXPECT_EQ(PerThread<Record>::Get().value, 7); }
  };
  std::thread([] {
    // Constructed before the Record, so its destructor may run when plain thread_local objects
    // made later are already gone.
    thread_local LateCaller late;
    PerThread<Record>::Get().value = 7;
  }).join();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(PerThread<Record>::Find(), nullptr);
}

}  // namespace
