/*
 * Checks the semaphores and events of R_w32 with waits from one or more threads. A wait returns 0
 * when it got through and 258 when its time ran out, and the tests tell the two apart with short
 * waits.
 */
#include <gtest/gtest.h>
#include <qeldiag/runtime/semaphore.h>

#include <thread>

namespace {

using namespace R_w32;

constexpr uint32_t kForever = 0xFFFFFFFF;

TEST(Semaphore, StartsAtItsMaximumAndGainsOneForEachRelease) {
  R_Semaphore* semaphore = R_CreateSemaphore(nullptr, 0, 2, nullptr);
  int previous = 77;
  // Whatever count is passed, a release adds one and leaves the previous count unwritten. Starting
  // at 2, the semaphore then lets exactly three waits through.
  EXPECT_TRUE(R_ReleaseSemaphore(semaphore, 5, &previous));
  EXPECT_EQ(previous, 77);
  for (const int ms : {0, -2, 10}) EXPECT_EQ(R_WaitForSingleObjectEx(semaphore, ms, false), 0u);
  for (const int ms : {0, -2, 10}) EXPECT_EQ(R_WaitForSingleObjectEx(semaphore, ms, false), 258u);

  const std::jthread releaser([semaphore] { R_ReleaseSemaphore(semaphore, 1, nullptr); });
  EXPECT_EQ(R_WaitForSingleObjectEx(semaphore, -1, false), 0u);
  R_CloseHandle(semaphore);
}

TEST(Event, AutoResetLetsOneWaiterThroughForEachSet) {
  R_Event* event = R_CreateEvent(false, false);
  // Starts at its maximum of 0, so a wait on it succeeds only after a waiter has reported.
  R_Semaphore* passed = R_CreateSemaphore(nullptr, 0, 0, nullptr);
  std::thread waiters[2];
  for (std::thread& waiter : waiters) {
    waiter = std::thread([=] {
      R_WaitForSingleObject(event, kForever);
      R_ReleaseSemaphore(passed, 1, nullptr);
    });
  }
  for (int set = 0; set < 2; ++set) {
    R_SetEvent(event);
    R_WaitForSingleObjectEx(passed, -1, false);
    // The second waiter must still be held, and the first must have used up the event, as the next
    // check shows.
    EXPECT_EQ(R_WaitForSingleObjectEx(passed, 10, false), 258u);
    EXPECT_EQ(R_WaitForSingleObject(event, 0), 258u);
  }
  for (std::thread& waiter : waiters) waiter.join();
  R_CloseHandle(passed);
  R_CloseHandle(event);
}

TEST(Event, ManualResetLetsAllThroughUntilItIsReset) {
  R_Event* event = R_CreateEvent(true, false);
  std::thread waiters[2];
  for (std::thread& waiter : waiters) {
    // One less than kForever is a real time limit, of about 49 days, and must not wrap into one
    // that has already passed.
    waiter = std::thread([event] { EXPECT_EQ(R_WaitForSingleObject(event, kForever - 1), 0u); });
  }
  R_SetEvent(event);
  for (std::thread& waiter : waiters) waiter.join();
  // Still set after both waiters went through; only R_ResetEvent closes it.
  EXPECT_EQ(R_WaitForSingleObject(event, 0), 0u);
  R_ResetEvent(event);
  EXPECT_EQ(R_WaitForSingleObject(event, 5), 258u);
  R_CloseHandle(event);
}

}  // namespace
