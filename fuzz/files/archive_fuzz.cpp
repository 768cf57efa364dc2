#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/files/archive.h>
#include <qeldiag/files/file_api.h>
#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <string>

#include "support/fuzz_target.h"
#include "support/scratch.h"

namespace {

// Many entries may share one member that inflates a thousandfold.
constexpr int kMostEntries = 16;

// A member that loads must also open by its name, with the same size.
void LoadMember(void* search, const char* name, const char* password) {
  buff_of<char> contents;
  const QELERR result = kQelZipLoadActFile(search, contents, password);
  QEL_FUZZ_CHECK(result == QEL_OK || result == FILE_READ_ERR || result == IMF_PASSWORD_ERR);
  QEL_FUZZ_CHECK(contents.str()[contents.size()] == '\0');
  HQELFILE file = 0;
  QEL_FUZZ_CHECK((kQelOpenU8(name, QELF_READ, &file, password) == QEL_OK) == (result == QEL_OK));
  uint64_t size = 0;
  QEL_FUZZ_CHECK(file == 0 || (kQelGetFileSize(file, &size) == QEL_OK && size == contents.size()));
  kQelClose(file);
}

// How many entries can be reached.
int Walk(const char* archive) {
  void* search = nullptr;
  const char* name = nullptr;
  int count = 0;
  QELERR result = kQelZipFindFirst(archive, &search, &name);
  for (; result == QEL_OK && count < kMostEntries; ++count) {
    // Offset 0 in a name means a search for the name, which another entry may have too.
    if (!std::string_view(name).starts_with("zip:0#")) {
      for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        LoadMember(search, name, password);
      }
    }
    result = kQelZipFindNext(search, &name);
  }
  kQelZipFindClose(search);
  return count;
}

}  // namespace

QEL_FUZZ_TARGET(archive) {
  kQelResetErrors();
  const buff_of_f<char> block("*%Iu,%Iu", input.data(), input.size());
  const int count = Walk(block);
  if (count == 0) return;

  // An archive that is added to stays whole, and the new member is found after the old ones; one
  // whose directory is damaged is refused and left as it was.
  qel::test::WriteFile("fuzz.zip", input);
  const QELERR result = kQelZipZipU8("fuzz.zip", 0, block, "added", 0, nullptr);
  QEL_FUZZ_CHECK(result == QEL_OK || result == FILE_CREATE_ERR);
  if (result == QEL_OK) {
    QEL_FUZZ_CHECK(Walk("fuzz.zip") >= std::min(count + 1, kMostEntries));
  } else {
    QEL_FUZZ_CHECK(qel::test::ReadFile("fuzz.zip") == input);
  }
}
