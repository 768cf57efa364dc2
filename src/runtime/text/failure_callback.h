#pragma once

namespace qel {

// Tells the host's failure callback, if there is one. `tag` is a literal.
[[gnu::cold]] void ReportFailure(const char* tag);

}  // namespace qel
