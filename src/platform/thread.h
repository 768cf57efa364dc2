#pragma once

#include <pthread.h>

#include <functional>

#include "platform/result.h"

namespace qel::platform {

// A thread of the library's own. It takes none of the host's signals. Unlike std::thread, it may be
// destroyed without having been joined, which is all that a forked child can do with its copy.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // `body` does not throw.
  Status Start(std::function<void()> body);
  // Once after each successful Start, and before this is destroyed.
  void Join();

 private:
  std::function<void()> body_;
  pthread_t thread_ = {};
};

// Runs `function` as the calling thread ends, also when it ends by calling exit: then it runs
// before any exit handler, as the thread's own thread_local objects are destroyed. False when
// there is no memory for it.
bool OnThisThreadsEnd(void (*function)(void* argument), void* argument);

// Makes every running thread of the process pass a full memory barrier before it returns. It is
// the rare side of a handshake whose frequent side orders a store before a load with a compiler
// fence alone: either the caller's later loads see that store, or that thread's load sees what the
// caller stored before. False where the system cannot do it, and the caller must do without.
bool FenceEveryThread();

}  // namespace qel::platform
