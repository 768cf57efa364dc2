// The process's open files, by handle.
#pragma once

#include <qeldiag/files/file_api.h>

#include <memory>

#include "files/handles/memory_file.h"
#include "files/handles/open_file.h"
#include "runtime/sync/indexed_sections.h"

namespace qel::files {

// Handle 0 is never given out.
inline constexpr HQELFILE kSlotCount = 512;

// Guards which slots are taken, and everything about memory files.
class TableLock : ENTER_CRITICAL_SECTION {
 public:
  [[nodiscard]] TableLock() : ENTER_CRITICAL_SECTION(GetIndexedCritSect(kFileHandlesSection)) {}
};

// These need the lock.

// The lowest free handle; 0 when the table is full.
HQELFILE FindFreeQelSlot();
void FillSlot(HQELFILE handle, std::unique_ptr<OpenFile> file);
void FillSlotWithMemory(HQELFILE handle, std::unique_ptr<MemoryFile> file);
std::unique_ptr<OpenFile> FreeSlot(HQELFILE handle);
// Open or closed; null for any other handle.
MemoryFile* FindMemoryFile(HQELFILE handle);

// A disk file or a stream; null for any other handle. It needs no lock: only closing the handle
// takes such a file away, which nobody may do while another thread uses it.
OpenFile* FindOutsideFile(HQELFILE handle);

// Runs `operation(OpenFile&)`. For a memory file it holds the lock meanwhile, because other handles
// share the buffer and a removal by name may come at any time.
Outcome WithFile(HQELFILE handle, auto operation, SourcePosition where = SourcePosition::Here()) {
  if (OpenFile* file = FindOutsideFile(handle)) return operation(*file);
  if (handle == 0) return Outcome::Failed(API_PARAMETER_ERR, {}, 0, where);
  const TableLock lock;
  MemoryFile* const file = FindMemoryFile(handle);
  return file != nullptr && file->is_open() ? operation(*file) : Outcome::Quiet(API_PARAMETER_ERR);
}

// For the exit routine: writes out what disk files that were never closed still buffer. The handles
// stay valid for late callers. A forked child writes nothing of its parent's.
void FlushOpenFiles();

}  // namespace qel::files
