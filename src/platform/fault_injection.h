// Lets a test make the platform layer's calls fail, or hold a thread up where chance would rarely.
// Nothing here is exported: only a program that is linked with the library's objects can set the
// hook.
#pragma once

#include <atomic>

namespace qel::platform {

enum class Call {
  kAllocate,
  kOpen,
  kRead,
  kWrite,  // Also changing a file's size.
  kSync,
  kStatus,  // Asking for an open file's size or attributes.
  kRename,
  kRemove,
};

// Returns the error number that the call shall fail with, or 0 to let it through.
using FaultHook = int (*)(Call);
inline constinit std::atomic<FaultHook> g_fault_hook = nullptr;

// Asked before each call to the system.
inline int InjectedError(Call call) {
  const FaultHook hook = g_fault_hook.load(std::memory_order_acquire);
  if (hook == nullptr) [[likely]]
    return 0;
  return hook(call);
}

// Places where a test may hold a thread up, to act while the thread waits there.
enum class Moment {
  kBeforeTakingBlocks,  // A shared list's pop has read the links that it will act on.
  kTakingOthersBlocks,  // A tidy-up may take what every other thread keeps at hand.
  kSortingChunks,       // A tidy-up has taken a class's chunks off their list to sort them.
  kTakingAStash,        // A thread has taken a stash's blocks of a class and not yet counted them.
};

using PauseHook = void (*)(Moment);
inline constinit std::atomic<PauseHook> g_pause_hook = nullptr;

inline void PauseForTest(Moment moment) {
  const PauseHook hook = g_pause_hook.load(std::memory_order_acquire);
  if (hook != nullptr) [[unlikely]]
    hook(moment);
}

}  // namespace qel::platform
