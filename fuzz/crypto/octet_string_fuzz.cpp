/*
 * Octet strings must survive a round trip, and whatever decodes must start with tag 4 and contain
 * its content after the length.
 */
#include "crx_result.h"

using qel::fuzz::BlockOf;

QEL_FUZZ_TARGET(octet_string) {
  QEL_FUZZ_CHECK(BlockOf(CRX_BERToOctetString, *BlockOf(CRX_OctetStringToBER, input)) == input);
  if (const auto content = BlockOf(CRX_BERToOctetString, input)) {
    QEL_FUZZ_CHECK(input[0] == 4 && input.find(*content, 2) != std::string_view::npos);
  }
}
