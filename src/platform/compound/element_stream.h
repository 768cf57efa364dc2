#pragma once

#include <qeldiag/platform/stream.h>

#include <memory>

#include "platform/compound/open_element.h"

namespace qel::platform::compound {

struct ReleaseStream {
  void operator()(IStream* stream) const { stream->Release(); }
};

// Owns one reference.
using StreamPtr = std::unique_ptr<IStream, ReleaseStream>;

// A stream of a compound file as an IStream, at position 0.
StreamPtr MakeElementStream(OpenElement stream);

}  // namespace qel::platform::compound
