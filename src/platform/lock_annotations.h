// Shows a hand-made lock to the thread sanitizer, which then names it in reports and checks the
// order in which locks are taken. In every other build these do nothing.
#pragma once

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace qel::platform {

#ifdef __SANITIZE_THREAD__

inline void AnnotateLocked(void* lock, bool only_tried) {
  const unsigned flags = only_tried ? __tsan_mutex_try_lock : 0;
  __tsan_mutex_pre_lock(lock, flags);
  __tsan_mutex_post_lock(lock, flags, 0);
}

inline void AnnotateUnlocking(void* lock) {
  __tsan_mutex_pre_unlock(lock, 0);
  __tsan_mutex_post_unlock(lock, 0);
}

inline void AnnotateLockDestroyed(void* lock) { __tsan_mutex_destroy(lock, 0); }

#else

inline void AnnotateLocked(void*, bool) {}
inline void AnnotateUnlocking(void*) {}
inline void AnnotateLockDestroyed(void*) {}

#endif

}  // namespace qel::platform
