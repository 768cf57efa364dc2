/*
 * Classifies a C stream by its descriptor, isatty and TERM.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qel::platform {

StreamKind KindOfStream(std::FILE* stream) {
  const int descriptor = fileno(stream);
  if (descriptor > STDERR_FILENO) return StreamKind::kFile;
  // Without a descriptor fileno gives -1, which passes the test above and fails this one.
  if (isatty(descriptor) == 0) return StreamKind::kRedirected;
  const char* const type = std::getenv("TERM");
  const bool is_dumb = type == nullptr || std::string_view(type) == "dumb";
  return is_dumb ? StreamKind::kDumbTerminal : StreamKind::kTerminal;
}

}  // namespace qel::platform
