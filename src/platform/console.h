// What is at the other end of a C stream. Every terminal here takes UTF-8.
#pragma once

#include <cstdio>

namespace qel::platform {

enum class StreamKind {
  kFile,          // Opened by the program, whatever it leads to.
  kRedirected,    // A standard stream that is no terminal, or a stream without a descriptor.
  kTerminal,      // A standard stream on a terminal that obeys escape sequences.
  kDumbTerminal,  // One on a terminal that would show them.
};

// Asks afresh each time: a stream can be reopened, and there is no state for threads to share.
StreamKind KindOfStream(std::FILE* stream);

}  // namespace qel::platform
