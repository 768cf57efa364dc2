#pragma once

#include "filemanager/backends/element.h"

namespace qel::fm {

// Puts a cache of one 4096-byte block before a stream. The same bytes are read and written as
// without it, but Size does not count those that still wait in it.
ElementPtr WithCache(ElementPtr stream, bool append);

}  // namespace qel::fm
