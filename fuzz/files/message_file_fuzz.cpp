/*
 * Loads the input as the message file of language XX. The only complaint allowed is a format
 * error, and a localised text requires its symbol in the input.
 */
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/diagnostics/error_table.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/files/message_files.h>

#include <cstring>

#include "support/fuzz_target.h"
#include "support/scratch.h"

QEL_FUZZ_TARGET(message_file) {
  qel::test::WriteFile("ErrMsg_XX.txt", input);
  RmSetDataPath("./");
  // Clears earlier errors, so the first one found below stems from this input.
  kQelResetErrors();
  load_UIlang_strings("XX", nullptr);

  const QELERR complaint = GetRmTLSData()->error.first;
  QEL_FUZZ_CHECK(complaint == QEL_OK || complaint == API_FILEFORMAT_ERR);
  for (const errsym* row = g_ErrSyms; row->symbol != nullptr; ++row) {
    if (row->localised == nullptr) continue;
    QEL_FUZZ_CHECK(input.find(row->symbol) != input.npos);
    QEL_FUZZ_CHECK(std::strlen(row->localised) < input.size());
  }
  free_UIlang_strings();
}
