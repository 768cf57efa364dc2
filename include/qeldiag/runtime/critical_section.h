// The toolkit's re-entrant lock, its registry, its scope guards and the 13 process-wide locks that
// modules share by number. Any thread may use any lock.
//
// Leaving a lock that the calling thread does not hold ends the process with exit status 42,
// through the ordinary exit. Other threads that misuse a lock meanwhile wait for that end.
#pragma once

#include <qeldiag/platform/export.h>
#include <qeldiag/runtime/result_codes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

class CritSect;

extern "C" {

// Make a new lock, which kQelDeleteCS frees. They throw std::bad_alloc.
QEL_API void kQelInitCS(CritSect** lock);
QEL_API void kQelInitCSEx(CritSect** lock, bool not_collected);

// These four do nothing with null. kQelTryEnterCS gives 0 if another thread holds the lock, else 1.
QEL_API void kQelDeleteCS(CritSect* lock);
QEL_API void kQelEnterCS(CritSect* lock);
QEL_API void kQelLeaveCS(CritSect* lock);
QEL_API int kQelTryEnterCS(CritSect* lock);

// Adds one entry for the lock to the registry; MEM_NOTENOUGH_ERR when there is no room for it.
QEL_API QELERR kQelCollectCS(CritSect* lock);
// Takes one entry for the lock out of the registry, if there is any.
QEL_API QELERR kQelRemoveCS(const CritSect* lock);

// Enter and leave the process-wide lock of an index from 0 to 12, and return 0; for any other index
// they return 1. The library itself uses 4, 5, 10 and 11.
QEL_API int kQelEnterCriticalSection(int index);
QEL_API int kQelLeaveCriticalSection(int index);

// Does nothing.
QEL_API void really_try();

}  // extern "C"

// Cleans up after a thread that will not leave its locks: releases every registered lock that it
// holds. Each lock that it was the last to enter, held or not, drops out of the registry.
QEL_API QELERR kQelUnlockAllCS(std::thread::id thread);

// A thread may enter it any number of times and must leave it as often. Waiters have no order.
class QEL_API CritSect {
 public:
  static constexpr bool kNotCollected = true;

  // A lock that is not collected stays out of the registry, and can be constinit.
  constexpr explicit CritSect(bool not_collected) {
    if (!not_collected) kQelCollectCS(this);
  }
  CritSect(const CritSect&) = delete;
  CritSect& operator=(const CritSect&) = delete;
  // The lock may be held, by any thread, but none may be waiting for it.
  ~CritSect();

  void Enter();
  [[nodiscard]] bool TryEnter();
  void Leave();

  // Releases the lock, however often it was entered, if that thread holds it.
  void UnlockAll(std::thread::id thread);

 private:
  friend QELERR kQelCollectCS(CritSect*);
  friend QELERR kQelUnlockAllCS(std::thread::id);

  void BecomeHolder(bool only_tried);
  void ReleaseFor(uint64_t holder);
  bool WasLastEnteredBy(std::thread::id thread) const;

  std::atomic<uint32_t> word_ = 0;
  std::atomic<bool> ever_collected_ = false;
  bool ever_seized_ = false;  // Released by another thread than its holder.
  std::atomic<uint64_t> holder_ = 0;
  std::atomic<uint64_t> last_thread_ = 0;
  int64_t depth_ = 0;
};

// Owns one registered lock.
class QEL_API QEL_CRITICAL_SECTION {
 public:
  QEL_CRITICAL_SECTION() { kQelInitCS(&lock_); }
  QEL_CRITICAL_SECTION(const QEL_CRITICAL_SECTION&) = delete;
  QEL_CRITICAL_SECTION& operator=(const QEL_CRITICAL_SECTION&) = delete;
  // A static holder that is used after its destruction gives null, which locks nothing.
  ~QEL_CRITICAL_SECTION();

  operator CritSect*() const { return lock_; }

 protected:
  explicit QEL_CRITICAL_SECTION(bool not_collected) { kQelInitCSEx(&lock_, not_collected); }

 private:
  CritSect* lock_ = nullptr;
};

// Owns one lock, registered or not.
class QEL_API QEL_CRITICAL_SECTION_EX : public QEL_CRITICAL_SECTION {
 public:
  explicit QEL_CRITICAL_SECTION_EX(bool not_collected) : QEL_CRITICAL_SECTION(not_collected) {}
};

// Holds a lock to the end of the scope; with null it does nothing. Guards live on the stack only.
class QEL_API ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] explicit ENTER_CRITICAL_SECTION(CritSect* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  // Holds the process-wide lock of that index. Throws the int 1 unless it is from 0 to 12.
  [[nodiscard]] explicit ENTER_CRITICAL_SECTION(int index);
  ENTER_CRITICAL_SECTION(const ENTER_CRITICAL_SECTION&) = delete;
  ENTER_CRITICAL_SECTION& operator=(const ENTER_CRITICAL_SECTION&) = delete;
  ~ENTER_CRITICAL_SECTION() {
    if (lock_ != nullptr) lock_->Leave();
  }

  static void* operator new(size_t) = delete;
  static void operator delete(void*) = delete;

 protected:
  ENTER_CRITICAL_SECTION() = default;

  CritSect* lock_ = nullptr;
};

class QEL_API ENTER_CRITICAL_SECTION_IF : public ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] ENTER_CRITICAL_SECTION_IF(CritSect* lock, bool condition)
      : ENTER_CRITICAL_SECTION(condition ? lock : nullptr) {}
};

// Never waits. Over null it reports that it has not entered.
class QEL_API TRY_ENTER_CRITICAL_SECTION : public ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] explicit TRY_ENTER_CRITICAL_SECTION(CritSect* lock) {
    if (kQelTryEnterCS(lock) != 0) lock_ = lock;
  }

  bool entered() const { return lock_ != nullptr; }
  operator bool() const { return entered(); }
};
