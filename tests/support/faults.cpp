#include "support/faults.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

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

}  // namespace

FailNth::FailNth(Call call, int n, Mode mode, int error) {
  if (error == 0) error = call == Call::kAllocate ? ENOMEM : call == Call::kWrite ? ENOSPC : EIO;
  plan = {call, mode, error};
  calls_left = n;
  platform::g_fault_hook = Decide;
}

bool FailNth::Stop() {
  platform::g_fault_hook = nullptr;
  return calls_left <= 0;
}

}  // namespace qel::test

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
