#include "platform/per_thread.h"

#include <pthread.h>

namespace qel::platform {

ThreadEndHook::ThreadEndHook(void (*function)(void*))
    : valid_(pthread_key_create(&key_, function) == 0) {}

void ThreadEndHook::Arm(void* argument) const {
  if (valid_) pthread_setspecific(key_, argument);
}

}  // namespace qel::platform
