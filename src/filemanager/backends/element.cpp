#include "filemanager/backends/element.h"

#include "filemanager/backends/compound.h"
#include "filemanager/backends/memory.h"
#include "filemanager/backends/plain.h"
#include "runtime/text/ascii.h"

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

bool EndsInSeparator(std::u16string_view name) {
  return !name.empty() && (IsSlash(name.back()) || name.back() == kBar);
}

bool OtherKindExists(const Path& path) {
  std::u16string text = path.text();
  if (!path.is_storage()) {
    text += path.backend() == FM_TYPE_NORMAL ? u'\\' : u'|';
  } else {
    while (EndsInSeparator(text)) text.pop_back();
  }
  const Path other(text);
  // A compound file is no namesake of its root storage, and memory holds streams alone.
  const bool is_namesake = other.backend() == path.backend() && other.type() != path.type() &&
                           !(other.backend() == FM_TYPE_MEMORY && other.is_storage());
  return is_namesake && Backend::Of(other.type()).Exists(other);
}

uint64_t ClampedTarget(uint64_t base, int64_t offset) {
  uint64_t target;
  if (!__builtin_add_overflow(base, offset, &target)) return target;
  return offset < 0 ? 0 : base;
}

}  // namespace qel::fm
