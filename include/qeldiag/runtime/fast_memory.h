// The life of the small-block allocator (small_blocks.h): its start, its end, and giving its unused
// memory back. Any thread may call any of this, while others allocate.
#pragma once

#include <qeldiag/platform/export.h>

#include <cstdint>
#include <functional>

extern "C" {

// False if it has been called already, without UnInitFastMem since.
QEL_API bool InitFastMem();
// Gives back all chunks without a block in use; blocks in use stay valid. False, and nothing is
// done, unless InitFastMem came before.
QEL_API bool UnInitFastMem();

// For quiet moments: gives unused chunks back to the heap, but for a few megabytes. The work is
// done by four threads, which stay for the next time. Returns at once if another thread is at it.
// Each other thread may be keeping up to 64 free blocks of a size, and so their chunks, in use.
QEL_API void tidyup_fastmem();
// Does nothing; returns true.
QEL_API bool InitTidyUpMT();
// Ends the four threads, unless they are at work. Returns true.
QEL_API bool QuitTidyUpMT();

}  // extern "C"

// Traces its own construction and destruction on the memory module. `name` must outlive it.
class QEL_API CTDTlog {
 public:
  struct Quietly {};

  explicit CTDTlog(const char* name);
  // Writes no line, so it can be constinit.
  constexpr CTDTlog(Quietly, const char* name) : name_(name) {}
  ~CTDTlog();

  // Does nothing.
  static void log(const char* text);

 private:
  const char* name_;
};

// Calls Init when it is made and UnInit when it is destroyed. The library has one of its own from
// load to exit.
class QEL_API CFastMemCTDT {
 public:
  // `name` is for the trace, and must outlive the object.
  explicit CFastMemCTDT(const char* name);
  CFastMemCTDT(const CFastMemCTDT&) = delete;
  CFastMemCTDT& operator=(const CFastMemCTDT&) = delete;
  ~CFastMemCTDT();

  // Neither counts its calls. UnInit calls and forgets the registered functions, the latest first,
  // and then calls UnInitFastMem.
  static void Init();
  static void UnInit();

  // Returns the function's id; the first is 0. Outside Init and UnInit it drops the function and
  // returns 0.
  static uint32_t RegisterClientUnInitFunc(std::function<void()> function);
  static void UnRegisterClientUnInitFunc(uint32_t id);

  static CTDTlog& ctdtlog;

 private:
  const char* name_;
};
