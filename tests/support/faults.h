// Makes the library's allocations and file calls fail. Only for *_internal_test.cpp.
#pragma once

#include <cerrno>

#include "platform/fault_injection.h"

namespace qel::test {

using platform::Call;
using platform::Moment;

// While it lives, the nth call of a kind (counted from 1, over all threads) goes wrong. Allocation
// covers operator new too, so keep the test's own work outside its scope. One at a time.
//
//   for (int n = 1;; ++n) {
//     FailNth fault(Call::kWrite, n);
//     const QELERR result = Save();
//     if (!fault.Stop()) break;
//     EXPECT_EQ(result, FILE_DISKFULL_ERR);
//   }
class FailNth {
 public:
  enum Mode {
    kOnce,        // Only that call fails.
    kFromThenOn,  // So does every later one, as on a full disk.
    kKill,        // The process gets SIGKILL in place of that call.
  };

  // `error` 0 means ENOMEM for allocations, ENOSPC for writes and EIO for the rest.
  FailNth(Call call, int n, Mode mode = kOnce, int error = 0);
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;
  ~FailNth() { Stop(); }

  // Ends the faults; tells whether the nth call was reached.
  bool Stop();
};

// While it lives, the first thread to reach the moment waits there until Release; others pass.
// One at a time.
class HoldAt {
 public:
  explicit HoldAt(Moment moment);
  HoldAt(const HoldAt&) = delete;
  HoldAt& operator=(const HoldAt&) = delete;
  ~HoldAt() { Release(); }

  // Whether a thread waits there; gives up after `seconds`.
  bool WaitUntilHeld(int seconds = 10);
  void Release();
};

}  // namespace qel::test
