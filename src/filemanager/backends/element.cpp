#include "filemanager/backends/element.h"

#include "filemanager/backends/compound.h"
#include "filemanager/backends/memory.h"
#include "filemanager/backends/plain.h"

namespace qel::fm {

const Backend& Backend::Of(uint32_t type) {
  switch (type & kBackendBits) {
    case FM_TYPE_NORMAL:
      return PlainBackend();
    case FM_TYPE_COMPOUND:
      return CompoundBackend();
    case FM_TYPE_MEMORY:
      return MemoryBackend();
    default:
      Raise(FILE_SYNTAX_ERR);
  }
}

uint64_t ClampedTarget(uint64_t base, int64_t offset) {
  uint64_t target;
  if (!__builtin_add_overflow(base, offset, &target)) return target;
  return offset < 0 ? 0 : base;
}

}  // namespace qel::fm
