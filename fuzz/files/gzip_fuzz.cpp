/*
 * Unpacks the input as it stands, where a compression error is the one failure allowed, then packs
 * it and expects it back unchanged.
 */
#include <qeldiag/files/compression.h>
#include <qeldiag/runtime/string_buffer.h>

#include "support/fuzz_target.h"

QEL_FUZZ_TARGET(gzip) {
  buff_of<char> unpacked;
  const QELERR result = kQelStreamUnZip(input.data(), input.size(), unpacked);
  QEL_FUZZ_CHECK(result == QEL_OK || result == IMF_COMP_ERR);
  QEL_FUZZ_CHECK(unpacked.str()[unpacked.size()] == '\0');

  buff_of<char> packed;
  const int size = static_cast<int>(input.size());
  // The length varies the options: 25 bytes give 1 and 2. The last argument runs from -1 to 9.
  QEL_FUZZ_CHECK(kQelStreamZip(input.data(), size, packed, size % 2, size % 11 - 1) == QEL_OK);
  // A stream short of its last byte must be refused.
  QEL_FUZZ_CHECK(kQelStreamUnZip(packed.str(), packed.size() - 1, unpacked) == IMF_COMP_ERR);
  unpacked.reset();
  QEL_FUZZ_CHECK(kQelStreamUnZip(packed.str(), packed.size(), unpacked) == QEL_OK);
  QEL_FUZZ_CHECK(std::string_view(unpacked.str(), unpacked.size()) == input);
}
