#pragma once

#include <cstddef>

namespace qel {

struct ScannedDouble {
  double value;
  size_t length;  // With the white space before the number; 0 when there is no number.
};

// As strtod_r and wcstod_r, for a text that ends at its terminator or after `limit` characters.
ScannedDouble ScanDouble(const char* text, size_t limit);
ScannedDouble ScanDouble(const char16_t* text, size_t limit);

}  // namespace qel
