// Who is running.
#pragma once

#include <cstdint>
#include <string>

namespace qel::platform {

// The system's numbers. Both are cheap after the first call, and right in a forked child.
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// Whether the process is held by a signal or a debugger, which only another process can end. False
// when that cannot be told, as for a process that is gone.
bool IsProcessStopped(uint32_t process_id);
// Whether a thread of this process has that system id.
bool IsOwnThread(uint32_t thread_id);

// The variable COMPUTERNAME, else the host name.
std::string ComputerName();

// From now on the forking thread calls `before`, and then `after` in the parent and in the child.
void AroundEveryFork(void (*before)(), void (*after)());
// From now on a forked child calls `forget` first, with the forking thread as its only one.
void InEveryForkedChild(void (*forget)());

}  // namespace qel::platform
