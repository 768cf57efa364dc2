// Who is running.
#pragma once

#include <cstdint>

namespace qel::platform {

// The system's numbers. Both are cheap after the first call, and right in a forked child.
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();

// From now on the forking thread calls `before`, and then `after` in the parent and in the child.
void AroundEveryFork(void (*before)(), void (*after)());

}  // namespace qel::platform
