/*
 * Tests the re-entrant locks, the guards around them, the registry that can release what one
 * thread holds, and the end of a process that misuses a lock. Most lock tests use a second thread
 * to see whether a lock is held, because its owner can enter again. The misuse tests run peers,
 * since leaving a lock that the thread does not hold ends the whole process with status 42, unless
 * an exit is already under way.
 */
#include <gtest/gtest.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/platform/native_path.h>
#include <qeldiag/runtime/critical_section.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

using qel::test::Outcome;
using qel::test::Peer;
using qel::test::RunProgram;

// Asks on a new thread, because a try on the holder's own thread would succeed. The temporary
// guard leaves the lock again before the answer comes back.
bool IsFreeForOthers(CritSect* lock) {
  return std::async(std::launch::async,
                    [lock] { return TRY_ENTER_CRITICAL_SECTION(lock).entered(); })
      .get();
}

// Runs `work` on a thread that ends without tidying up.
std::thread::id Abandon(auto work) {
  std::thread thread(work);
  // The id has to be read before the join, after which the thread object no longer names a thread.
  const std::thread::id id = thread.get_id();
  thread.join();
  return id;
}

// On this thread, whose id cannot be that of one that has ended.
bool IsFree(CritSect* lock) { return TRY_ENTER_CRITICAL_SECTION(lock).entered(); }

TEST(CritSect, IsHeldUntilLeftAsOftenAsEntered) {
  const QEL_CRITICAL_SECTION lock;
  kQelEnterCS(lock);
  kQelEnterCS(lock);
  // A successful try counts as a full entry, so three leaves are due. After two of them the lock
  // is still held once.
  EXPECT_EQ(kQelTryEnterCS(lock), 1);
  kQelLeaveCS(lock);
  kQelLeaveCS(lock);
  EXPECT_FALSE(IsFreeForOthers(lock));
  kQelLeaveCS(lock);
  EXPECT_TRUE(IsFreeForOthers(lock));
}

TEST(CritSect, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20'000;
  int total = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&total] {
      for (int round = 0; round < kRounds; ++round) {
        const ENTER_CRITICAL_SECTION outer(7);
        const int seen = total;
        const ENTER_CRITICAL_SECTION inner(7);
        // Yields between the read and the write of the total, where a second thread inside the
        // section would cause a lost update.
        if (round % 512 == 0) std::this_thread::yield();
        total = seen + 1;
      }
    });
  }
  // Destroying the threads joins them, so the total is read only after the last write.
  threads.clear();
  EXPECT_EQ(total, kThreads * kRounds);
}

TEST(CritSect, GuardsHoldOnlyWhatTheyEntered) {
  const QEL_CRITICAL_SECTION lock;
  for (const bool condition : {true, false}) {
    const ENTER_CRITICAL_SECTION_IF guard(lock, condition);
    // With the condition false the guard enters nothing, and other threads can take the lock while
    // the guard is alive.
    EXPECT_EQ(IsFreeForOthers(lock), !condition);
  }
  const ENTER_CRITICAL_SECTION nothing(nullptr);
  // For a null lock the guard says that it has entered nothing, while the plain function on the
  // next line returns 1 as for a success.
  EXPECT_FALSE(TRY_ENTER_CRITICAL_SECTION(nullptr));
  EXPECT_EQ(kQelTryEnterCS(nullptr), 1);
  kQelEnterCS(nullptr);
  kQelLeaveCS(nullptr);
  kQelDeleteCS(nullptr);
}

TEST(CritSect, ANewThreadDoesNotInheritTheLocksOfOneThatEnded) {
  const QEL_CRITICAL_SECTION lock;
  Abandon([&] { kQelEnterCS(lock); });
  EXPECT_FALSE(IsFreeForOthers(lock));
}

TEST(CritSect, AForkedChildStillHoldsItsLocks) {
  const QEL_CRITICAL_SECTION lock;
  const ENTER_CRITICAL_SECTION guard(lock);
  const pid_t child = fork();
  if (child == 0) {
    // The child must still count as the owner here. Were its leave taken for a misuse, the status
    // would not be 0.
    kQelLeaveCS(lock);
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

// One call must undo both entries of the lock that is entered twice. A lock collected twice and
// removed once is still registered, whereas a removed one and one made as not collected stay held
// by the ended thread. A second removal still returns QEL_OK.
TEST(LockRegistry, UnlockAllReleasesTheRegisteredLocksOfOneThread) {
  const QEL_CRITICAL_SECTION registered, registered_twice, removed, ours;
  const QEL_CRITICAL_SECTION_EX not_collected(true);
  kQelCollectCS(registered_twice);
  EXPECT_EQ(kQelRemoveCS(registered_twice), QEL_OK);
  EXPECT_EQ(kQelRemoveCS(removed), QEL_OK);
  EXPECT_EQ(kQelRemoveCS(removed), QEL_OK);
  const ENTER_CRITICAL_SECTION guard(ours);
  const std::thread::id thread = Abandon([&] {
    for (CritSect* lock : std::initializer_list<CritSect*>{registered, registered, registered_twice,
                                                           removed, not_collected}) {
      lock->Enter();
    }
    kQelEnterCriticalSection(12);
  });

  EXPECT_EQ(kQelUnlockAllCS(thread), QEL_OK);
  EXPECT_TRUE(IsFree(registered));
  EXPECT_TRUE(IsFree(registered_twice));
  EXPECT_FALSE(IsFree(removed));
  EXPECT_FALSE(IsFree(not_collected));
  EXPECT_FALSE(IsFreeForOthers(ours));
  // Would block for good if the call had not released indexed section 12 as well.
  const ENTER_CRITICAL_SECTION indexed(12);
}

TEST(LockRegistry, UnlockAllWakesWaitersAndDropsWhatTheThreadEnteredLast) {
  const QEL_CRITICAL_SECTION held, left;
  kQelEnterCS(left);
  kQelLeaveCS(left);
  kQelEnterCS(held);
  std::jthread waiters[2];
  for (std::jthread& waiter : waiters) {
    // It does not matter whether a waiter arrives before or after the release: either way it gets
    // the lock and its guard passes it on. A waiter that was never woken would hang the joins
    // below.
    waiter = std::jthread([&] { const ENTER_CRITICAL_SECTION guard(held); });
  }
  kQelUnlockAllCS(std::this_thread::get_id());
  for (std::jthread& waiter : waiters) waiter.join();

  const ENTER_CRITICAL_SECTION guard(left);
  kQelUnlockAllCS(std::this_thread::get_id());
  EXPECT_FALSE(IsFreeForOthers(left));
}

// The address sanitizer is the judge.
TEST(LockRegistry, ForgetsADeletedLockHoweverItGotIn) {
  for (const bool not_collected : {false, true}) {
    CritSect* lock = nullptr;
    kQelInitCSEx(&lock, not_collected);
    kQelCollectCS(lock);
    // The lock is deleted while this thread holds it, so an entry left in the registry would make
    // the unlock below touch freed memory.
    lock->Enter();
    kQelDeleteCS(lock);
    EXPECT_EQ(kQelUnlockAllCS(std::this_thread::get_id()), QEL_OK);
  }
}

TEST(IndexedSections, RefuseABadIndex) {
  // These are the nearest values outside the valid range of 0 to 12. The functions return 1 for
  // them, but a guard has no return value and throws an int.
  for (const int index : {-1, 13}) {
    EXPECT_EQ(kQelEnterCriticalSection(index), 1);
    EXPECT_EQ(kQelLeaveCriticalSection(index), 1);
    EXPECT_THROW(const ENTER_CRITICAL_SECTION guard(index), int);
  }
  EXPECT_EQ(kQelEnterCriticalSection(12), 0);
  EXPECT_EQ(kQelLeaveCriticalSection(12), 0);
}

QEL_TEST_PEER(LeaveAFreeLock) {
  std::atexit([] {
    // The handler enters the very section that was misused, so the misuse must not keep it locked
    // while the exit work runs.
    const ENTER_CRITICAL_SECTION guard(0);
    qel::test::Say("exit work");
  });
  return kQelLeaveCriticalSection(0);
}

QEL_TEST_PEER(LeaveALockThatExitWorkNeeds) {
  Abandon([] { kQelEnterCriticalSection(0); });
  // The abandoned thread still holds section 0, so this handler never gets it and the exit work
  // cannot finish by itself.
  std::atexit([] { kQelEnterCriticalSection(0); });
  std::puts("buffered");
  return kQelLeaveCriticalSection(0);
}

// Makes its process folder and writes buffered output, then `args[0]` threads leave a free lock at
// the same moment; with `args[1]` "exit" the exit work leaves one as well, before its last handler.
QEL_TEST_PEER(MisuseAtOnce) {
  const int misusers = std::stoi(args.at(0));
  char temp[1024];
  std::puts(RmGetProcessTemp(temp, sizeof temp) == QEL_OK ? "buffered" : "no process folder");
  std::atexit([] { std::puts("last exit handler"); });
  // Handlers run in reverse order of registration, so this one misuses the lock while the last
  // handler is still to come.
  if (args.at(1) == "exit") std::atexit([] { kQelLeaveCriticalSection(1); });
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < misusers; ++i) {
    threads.emplace_back([&] {
      ++ready;
      // Spins until all the misusers have counted themselves, so that they leave the lock as
      // nearly together as possible.
      while (ready.load() < misusers) {
      }
      kQelLeaveCriticalSection(0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return 0;
}

// The host's last exit handler, the first to run, has another thread misuse a lock while it works
// on; `args[0]` says whether the process exits by returning from main or by exit on another thread
// that has used a lock.
QEL_TEST_PEER(MisuseDuringTheHostsExit) {
  // Static, because the handlers can capture nothing and the detached thread still reads it after
  // this function has returned.
  static std::atomic<bool> exiting = false;
  std::atexit([] { std::puts("last exit handler"); });
  std::atexit([] {
    exiting = true;
    // The misuser polls every millisecond, so its misuse falls well within this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::puts("first exit handler");
  });
  std::thread([] {
    const ENTER_CRITICAL_SECTION guard(2);
    while (!exiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kQelLeaveCriticalSection(1);
  }).detach();
  if (args.at(0) == "thread") {
    std::thread([] {
      { const ENTER_CRITICAL_SECTION guard(3); }
      std::exit(3);
    }).detach();
    // The main thread must not return, or it would start an exit of its own.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 3;
}

TEST(LockMisuse, AMisuseWaitsForAnExitUnderWay) {
  for (const char* exit_on : {"main", "thread"}) {
    SCOPED_TRACE(exit_on);
    const auto [status, output] = RunProgram(Peer("MisuseDuringTheHostsExit", {exit_on}));
    // The status of the exit that came first stands, not the 42 of the misuse.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(output, "first exit handler\nlast exit handler\n");
  }
}

// As above, from main, but the exit handler first ends many threads that have used a lock, or
// with `args[0]` "stuck" waits for a lock that the misuser holds, which the exit can never have.
QEL_TEST_PEER(MisuseWhileTheExitWaits) {
  static std::atomic<bool> exiting = false;
  static const bool stuck = args.at(0) == "stuck";
  // Ends a peer that hangs, so that the test fails instead of waiting for ever.
  alarm(30);
  { const ENTER_CRITICAL_SECTION guard(3); }
  std::atexit([] {
    if (stuck) {
      // Set before the wait, because the misuser leaves its loop only on this flag and the wait
      // for section 2 never ends.
      exiting = true;
      kQelEnterCriticalSection(2);
    }
    for (int i = 0; i < 300; ++i) {
      std::thread([] { const ENTER_CRITICAL_SECTION guard(3); }).join();
    }
    exiting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::puts("exit handler");
  });
  std::promise<void> holds;
  std::thread([&holds] {
    const ENTER_CRITICAL_SECTION guard(2);
    holds.set_value();
    while (!exiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kQelLeaveCriticalSection(1);
  }).detach();
  // Returning earlier would let the exit handler take section 2 before the misuser has it, and
  // nothing would be stuck.
  holds.get_future().wait();
  return 3;
}

TEST(LockMisuse, AMisuseMeetsAnExitThatEndsThreadsOrCannotGoOn) {
  Outcome outcome = RunProgram(Peer("MisuseWhileTheExitWaits", {"threads"}));
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.output, "exit handler\n");
  const auto start = std::chrono::steady_clock::now();
  outcome = RunProgram(Peer("MisuseWhileTheExitWaits", {"stuck"}));
  EXPECT_EQ(outcome.status, 42);
  // Far below the 30 seconds of the peer's alarm, so the process has to notice by itself that the
  // exit is stuck.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(LockMisuse, OneMisuserRunsTheWholeExitWorkWhileTheOthersWait) {
  const struct {
    const char* misusers;
    // With no misusers and "exit", the process is ending with status 0 when its own handler
    // misuses the lock, and the status must still become 42.
    const char* also_in;
  } cases[] = {{"4", "main"}, {"1", "exit"}, {"3", "exit"}, {"0", "exit"}};
  // Often enough to meet the misusers at every stage of the exit work.
  constexpr int kRounds = 6;
  for (const auto& [misusers, also_in] : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(misusers) + " misusers, also in " + also_in);
      qel::test::Process child(Peer("MisuseAtOnce", {misusers, also_in}));
      char folder[16];
      std::snprintf(folder, sizeof folder, "%06d", child.pid());
      const auto [status, output] = child.Wait();
      EXPECT_EQ(status, 42);
      // Each line appears once, so the buffer was flushed and the last handler ran a single time,
      // however many threads misused the lock.
      EXPECT_EQ(output, "buffered\nlast exit handler\n");
      EXPECT_FALSE(
          std::filesystem::exists(qel::test::ScratchRoot() / "tmp/Quorvane/MKIT22" / folder));
    }
  }
}

TEST(LockMisuse, ExitsWith42AfterTheExitWork) {
  const auto [status, output] = RunProgram(Peer("LeaveAFreeLock"));
  EXPECT_EQ(status, 42);
  EXPECT_EQ(output, "exit work\n");
}

TEST(LockMisuse, ExitsWith42EvenIfTheExitWorkHangs) {
  const auto [status, output] = RunProgram(Peer("LeaveALockThatExitWorkNeeds"));
  EXPECT_EQ(status, 42);
  // The text was still in the stdio buffer when the handler blocked, so it must be flushed even
  // though the exit work never finishes.
  EXPECT_EQ(output, "buffered\n");
}

}  // namespace
