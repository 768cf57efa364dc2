/*
 * Makes chosen calls fail and holds a thread at a chosen moment, through two hooks that the
 * platform layer offers. The replaced operators new ask for injected errors as well, so C++
 * allocations fall under the same plan. The plan, the countdown and the held moment are shared by
 * the whole program, so a second object of a kind overwrites the first.
 */
#include "support/faults.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <thread>

namespace qel::test {
namespace {

struct Plan {
  Call call;
  FailNth::Mode mode;
  int error;
} plan;
std::atomic<int> calls_left;

int Decide(Call call) {
  if (call != plan.call) return 0;
  // With n = 3 the matching calls get 2, 1 and 0, and the one with 0 fails. Since the step is
  // atomic, only one thread can get the 0; later calls go below it.
  const int left = --calls_left;
  if (left > 0 || (left < 0 && plan.mode == FailNth::kOnce)) return 0;
  if (plan.mode == FailNth::kKill) std::raise(SIGKILL);
  return plan.error;
}

void* TryAllocate(size_t size) {
  return platform::InjectedError(Call::kAllocate) != 0 ? nullptr : std::malloc(size);
}

void* Allocate(size_t size) {
  if (void* block = TryAllocate(size)) return block;
  throw std::bad_alloc();
}

Moment held_moment;
std::atomic<int> holding;  // 0 waiting for a thread, 1 holding one, 2 let go.

void Hold(Moment moment) {
  int expected = 0;
  // Only the change from 0 to 1 holds a thread, so later ones pass.
  if (moment != held_moment || !holding.compare_exchange_strong(expected, 1)) return;
  while (holding == 1) std::this_thread::yield();
}

}  // namespace

HoldAt::HoldAt(Moment moment) {
  held_moment = moment;
  holding = 0;
  platform::g_pause_hook = Hold;
}

bool HoldAt::WaitUntilHeld(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (holding == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return holding == 1;
}

void HoldAt::Release() {
  platform::g_pause_hook = nullptr;
  holding = 2;
}

FailNth::FailNth(Call call, int n, Mode mode, int error) {
  if (error == 0) error = call == Call::kAllocate ? ENOMEM : call == Call::kWrite ? ENOSPC : EIO;
  plan = {call, mode, error};
  calls_left = n;
  // The hook is set last, when plan and count are ready.
  platform::g_fault_hook = Decide;
}

bool FailNth::Stop() {
  platform::g_fault_hook = nullptr;
  return calls_left <= 0;
}

}  // namespace qel::test

// These replace the operators for the whole program; blocks come from malloc, so every delete uses
// free.
void* operator new(size_t size) { return qel::test::Allocate(size); }
void* operator new[](size_t size) { return qel::test::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return qel::test::TryAllocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return qel::test::TryAllocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
