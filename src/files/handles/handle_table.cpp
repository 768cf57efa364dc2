#include "files/handles/handle_table.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace qel::files {
namespace {

// A taken slot owns its file through exactly one of the two.
struct Slot {
  std::atomic<OpenFile*> outside = nullptr;
  MemoryFile* memory = nullptr;
};

constinit std::array<Slot, kSlotCount> g_slots;

}  // namespace

HQELFILE FindFreeQelSlot() {
  for (HQELFILE handle = 1; handle < kSlotCount; ++handle) {
    if (FindOutsideFile(handle) == nullptr && FindMemoryFile(handle) == nullptr) return handle;
  }
  return 0;
}

void FillSlot(HQELFILE handle, std::unique_ptr<OpenFile> file) {
  g_slots[handle].outside.store(file.release(), std::memory_order_release);
}

void FillSlotWithMemory(HQELFILE handle, std::unique_ptr<MemoryFile> file) {
  g_slots[handle].memory = file.release();
}

std::unique_ptr<OpenFile> FreeSlot(HQELFILE handle) {
  Slot& slot = g_slots[handle];
  OpenFile* const memory = std::exchange(slot.memory, nullptr);
  return std::unique_ptr<OpenFile>(memory != nullptr ? memory : slot.outside.exchange(nullptr));
}

MemoryFile* FindMemoryFile(HQELFILE handle) {
  return handle < kSlotCount ? g_slots[handle].memory : nullptr;
}

OpenFile* FindOutsideFile(HQELFILE handle) {
  return handle < kSlotCount ? g_slots[handle].outside.load(std::memory_order_acquire) : nullptr;
}

void FlushOpenFiles() {
  // The lock's holder may be a thread that will never run again, as in a forked child.
  constexpr int kPatienceInMilliseconds = 1000;
  for (int waited = 0; waited < kPatienceInMilliseconds; ++waited) {
    if (const TRY_ENTER_CRITICAL_SECTION lock(GetIndexedCritSect(kFileHandlesSection)); lock) {
      for (HQELFILE handle = 1; handle < kSlotCount; ++handle) {
        if (OpenFile* file = FindOutsideFile(handle)) file->FlushAtExit();
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qel::files
