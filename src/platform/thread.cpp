#include "platform/thread.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

// What the C++ run-time library registers the destructors of thread_local objects with.
extern "C" int __cxa_thread_atexit_impl(void (*function)(void*), void* argument, void* library);
extern "C" void* __dso_handle;

namespace qel::platform {

// A thread is born with its creator's signal mask.
Status Thread::Start(std::function<void()> body) {
  body_ = std::move(body);
  const auto run = [](void* self) -> void* {
    static_cast<Thread*>(self)->body_();
    return nullptr;
  };
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const int error = pthread_create(&thread_, nullptr, run, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return Status(error);
}

void Thread::Join() { pthread_join(thread_, nullptr); }

bool OnThisThreadsEnd(void (*function)(void*), void* argument) {
  return __cxa_thread_atexit_impl(function, argument, &__dso_handle) == 0;
}

// Registering again costs little, and covers a forked child, which may not inherit it.
bool FenceEveryThread() {
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
         syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace qel::platform
