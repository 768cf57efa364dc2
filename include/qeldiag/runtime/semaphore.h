// Semaphores and events within one process, in the calling shape of the Windows functions. Any
// number of threads may use one object, but none may be waiting when it is closed.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>
#include <thread>

namespace R_w32 {

struct R_Semaphore;
struct R_Event;

// The results of a wait.
inline constexpr uint32_t kWaitSignalled = 0;
inline constexpr uint32_t kWaitTimedOut = 258;

// The count starts at `maximum`; the other arguments are not used. Throws std::bad_alloc.
QEL_API R_Semaphore* R_CreateSemaphore(void* attributes, int initial, int maximum,
                                       const char* name);
// Takes one from the count. -1 waits without limit, and other times below 1 not at all.
QEL_API uint32_t R_WaitForSingleObjectEx(R_Semaphore* semaphore, int milliseconds, bool alertable);
// Adds exactly 1, without an upper limit, and returns true; the other arguments are not used.
QEL_API bool R_ReleaseSemaphore(R_Semaphore* semaphore, int release_count, int* previous);
QEL_API void R_CloseHandle(R_Semaphore* semaphore);

// Unless it is reset manually, the event is reset by the one wait that it lets through. Throws
// std::bad_alloc.
QEL_API R_Event* R_CreateEvent(bool manual_reset, bool signalled);
QEL_API void R_SetEvent(R_Event* event);
QEL_API void R_ResetEvent(R_Event* event);
// 0xFFFFFFFF waits without limit.
QEL_API uint32_t R_WaitForSingleObject(R_Event* event, uint32_t milliseconds);
QEL_API void R_CloseHandle(R_Event* event);

QEL_API std::thread::id R_GetCurrentThreadId();

}  // namespace R_w32
