/*
 * Exercises mappings and mutexes that processes share by name, each backed by a file while in use.
 * Peer processes hold objects, get killed or fork, and the tests check what others then see:
 * memory, claims, ownership and the files left behind. Peers report by a line of output once they
 * hold everything, so a test must read that line before it acts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <list>
#include <thread>

#include "platform/named_objects.h"
#include "support/process.h"
#include "support/scratch.h"

namespace qel::platform {
namespace {

using namespace std::chrono_literals;
using enum NamedMutex::Outcome;
using test::Hear;
using test::Peer;
using test::Process;
using test::Say;

// Bounds waits that should succeed, so that a failure ends the test instead of hanging it.
constexpr auto kLong = 100s;

std::unique_ptr<NamedMapping> Mapping(std::string_view name) {
  return std::move(*NamedMapping::Open(name, 64));
}

std::shared_ptr<NamedMutex> Mutex(std::string_view name) { return *NamedMutex::Open(name); }

ptrdiff_t FileCount() {
  return std::distance(
      std::filesystem::directory_iterator(test::ScratchRoot() / "run/qeldiag-objects"), {});
}

// Waits for the result, so the other thread has finished its work before the caller goes on.
template <class F>
auto OnAnotherThread(F function) {
  return std::async(std::launch::async, function).get();
}

// With an argument, it leaves a forked child behind that lives until the test hangs up.
QEL_TEST_PEER(HoldNamedObjects) {
  const auto mapping = Mapping("m");
  const auto mutex = Mutex("m");
  const auto unshared = Mapping("never opened again");
  mapping->memory()[0] = std::byte{7};
  EXPECT_TRUE(mapping->TryClaim(3));
  EXPECT_EQ(mutex->Lock(0ms), kLocked);
  // With an argument only the child speaks, so the line also proves that the fork has happened.
  // The parent goes straight to waiting.
  if (args.empty() || fork() == 0) Say("holding");
  Hear();
  _exit(0);
}

TEST(NamedObjects, AnyNameIsAnObjectOfItsOwnAndLeavesNothingBehind) {
  const std::string long_name(5000, '/');
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../x",
                               "a/b",
                               "a%2Fb",
                               "A/b",
                               {"a/b\0c", 5},
                               "\xFF",
                               long_name + "a12",
                               long_name + "a21"};
  std::vector<std::unique_ptr<NamedMapping>> open;
  for (const std::string& name : names) {
    // Being newly created shows that no name shares a file with one before it, though "a/b" and
    // "a%2Fb" look alike when escaped and the long names differ only at their ends.
    EXPECT_TRUE(open.emplace_back(Mapping(name))->created()) << name;
    open.back()->memory()[63] = std::byte{1};
    EXPECT_EQ(Mapping(name)->memory()[63], std::byte{1}) << name;
  }
  EXPECT_EQ(FileCount(), std::ssize(names));
  // An open object keeps its size: 65 bytes don't match the 64 it was made with.
  EXPECT_EQ(NamedMapping::Open("a/b", 65).error(), EINVAL);
  open.clear();
  EXPECT_EQ(FileCount(), 0);
}

class KilledHolder : public testing::TestWithParam<test::Arguments> {};
INSTANTIATE_TEST_SUITE_P(, KilledHolder,
                         testing::Values(test::Arguments{}, test::Arguments{"fork"}));

TEST_P(KilledHolder, BlocksNobodyAndKeepsNothingAlive) {
  Process holder(Peer("HoldNamedObjects", GetParam()));
  ASSERT_EQ(holder.ReadLine(), "holding");
  auto mapping = Mapping("m");
  bool created = true;
  const auto mutex = *NamedMutex::Open("m", &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(mapping->memory()[0], std::byte{7});
  EXPECT_TRUE(mapping->IsClaimedByAnother(3));
  EXPECT_FALSE(mapping->TryClaim(3));
  EXPECT_EQ(mutex->Lock(30ms), kNotLocked);

  // Kills from a second thread, so that Lock can already be waiting when the owner dies. The wait
  // must end with kAbandoned, even if a forked child of the owner lives on.
  const std::jthread killer([&] { holder.Kill(); });
  EXPECT_EQ(mutex->Lock(kLong), kAbandoned);
  while (!mapping->TryClaim(3)) std::this_thread::yield();
}

TEST(NamedObjects, WhatTheDeadLeftIsNewOrSweptAway) {
  const auto bystander = Mapping("bystander");
  Process holder(Peer("HoldNamedObjects"));
  ASSERT_EQ(holder.ReadLine(), "holding");
  holder.Kill();

  const auto mapping = Mapping("m");
  EXPECT_TRUE(mapping->created());
  EXPECT_EQ(mapping->memory()[0], std::byte{0});
  EXPECT_EQ(Mutex("m")->Lock(0ms), kLocked);
  // The files are those of "bystander", "m" and the dead process's "never opened again". The peer
  // below takes no lock but opens an object, after which the orphan is gone and the two in use
  // remain.
  EXPECT_EQ(FileCount(), 3);
  EXPECT_EQ(test::RunProgram(Peer("CountUnderNamedMutex", {"0"})).status, 0);
  EXPECT_EQ(FileCount(), 2);
}

TEST(NamedObjects, AForkedChildDisturbsNothing) {
  auto mapping = Mapping("m");
  auto mutex = Mutex("m");
  ASSERT_TRUE(mapping->TryClaim(0));
  ASSERT_EQ(mutex->Lock(0ms), kLocked);
  const pid_t child = fork();
  if (child == 0) {
    mapping->memory()[0] = std::byte{1};
    mapping->Release(0);
    // The child's copies are inherited and have no power over the originals, while a mutex it
    // opens itself is a real one and finds the parent's lock.
    const bool apart = mapping->inherited() && !mutex->Unlock() && !Mutex("m")->inherited() &&
                       Mutex("m")->Lock(0ms) == kNotLocked;
    mapping.reset();
    mutex.reset();
    _exit(apart ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // What the child wrote, released and closed must not reach the parent.
  EXPECT_EQ(mapping->memory()[0], std::byte{0});
  EXPECT_TRUE(Mapping("m")->IsClaimedByAnother(0));
  EXPECT_TRUE(mutex->Unlock());
}

TEST(NamedMutex, BelongsToOneThread) {
  auto mutex = Mutex("m");
  ASSERT_EQ(mutex->Lock(0ms), kLocked);
  // Ownership lies with the thread and not the handle, so a second handle locks again. Two locks
  // need two unlocks: after the first, other threads are still kept out, and a third fails.
  EXPECT_EQ(Mutex("m")->Lock(0ms), kLocked);
  EXPECT_TRUE(mutex->Unlock());
  EXPECT_FALSE(OnAnotherThread([&] { return mutex->Unlock(); }));
  EXPECT_EQ(OnAnotherThread([&] { return mutex->Lock(1ms); }), kNotLocked);
  EXPECT_TRUE(mutex->Unlock());
  EXPECT_FALSE(mutex->Unlock());

  // The thread ends while it owns the mutex, so the next owner is told that it was abandoned.
  std::thread([&] { EXPECT_EQ(mutex->Lock(0ms), kLocked); }).join();
  EXPECT_EQ(mutex->Lock(0ms), kAbandoned);
  OnAnotherThread([&] { mutex.reset(); });
  EXPECT_EQ(Mutex("m")->Lock(0ms), kLocked);
}

// Opens the mutex anew for each step, so that its file keeps being made and removed.
QEL_TEST_PEER(CountUnderNamedMutex) {
  const auto counter = Mapping("counter");
  int& count = *reinterpret_cast<int*>(counter->memory().data());
  const auto work = [&] {
    for (int left = std::stoi(args[0]); left > 0; --left) {
      const auto mutex = Mutex("guard");
      ASSERT_EQ(mutex->Lock(kLong), kLocked);
      // Reading and storing are separate steps, so two owners at once would lose a count. The
      // yield in every sixteenth turn gives them more chance to meet.
      const int before = std::atomic_ref(count);
      if (left % 16 == 0) std::this_thread::yield();
      std::atomic_ref(count).store(before + 1);
      mutex->Unlock();
    }
  };
  const std::jthread second(work);
  work();
  return 0;
}

TEST(NamedMutex, ExcludesWhileOthersOpenAndCloseIt) {
  // Held here throughout, so the count survives the peers. Three processes with two threads each
  // add 500, which makes 3000.
  const auto counter = Mapping("counter");
  std::list<Process> peers;
  for (int i = 0; i < 3; ++i) peers.emplace_back(Peer("CountUnderNamedMutex", {"500"}));
  for (Process& peer : peers) EXPECT_EQ(peer.Wait().status, 0);
  EXPECT_EQ(*reinterpret_cast<int*>(counter->memory().data()), 3 * 2 * 500);
}

}  // namespace
}  // namespace qel::platform
