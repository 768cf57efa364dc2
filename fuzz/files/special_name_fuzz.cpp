// A name of any form goes through every function that looks at names. Nothing is ever read from a
// fuzzed address or path: handles on blocks are only measured, and members are only parsed.
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/memory_files.h>
#include <qeldiag/platform/native_path.h>

#include <string>

#include "files/zip/member_name.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "support/fuzz_target.h"

namespace {

void CheckMemoryName(const char* name) {
  uint64_t address = 0;
  uint32_t length = 0;
  const bool is_block = is_mem_file_name_for_read(&address, &length, name);
  QEL_FUZZ_CHECK((kQelAccessU8(name, 0) == QEL_OK) == is_block);

  HQELFILE handle = 0;
  QEL_FUZZ_CHECK((kQelOpenU8(name, QELF_READ, &handle) == QEL_OK) == (is_block && address != 0));
  uint64_t size = 0;
  QEL_FUZZ_CHECK(handle == 0 || (kQelGetFileSize(handle, &size) == QEL_OK && size == length));
  QEL_FUZZ_CHECK(kQelClose(handle) == QEL_OK);

  // The first handle again: no slot was left taken, by this input or the last.
  QEL_FUZZ_CHECK(kQelOpenU8(name, QELF_CREATE | QELF_WRITE, &handle) == QEL_OK && handle == 1);
  QEL_FUZZ_CHECK(kQelWriteString(handle, name) == QEL_OK);
  QEL_FUZZ_CHECK(kQelRemoveU8(name) == QEL_OK);
  kQelResetErrors();
}

void CheckMemberName(const std::string& name) {
  const auto member = qel::zip::ParseMemberName(name);
  if (!member) return;
  QEL_FUZZ_CHECK(isQelSpecialPath(name.c_str()) && !isRelativePath(name.c_str()));
  QEL_FUZZ_CHECK(name.find(member->file) != name.npos && name.ends_with(member->member));
  QEL_FUZZ_CHECK(kQelAccessU8(name.c_str(), QEL_ACCESS_WRITE) == FILE_ACCESS_ERR);
}

void CheckPath(const std::string& name) {
  const std::string entry = qel::platform::FromNativeName(name);
  QEL_FUZZ_CHECK(!isQelSpecialPath(entry.c_str()));
  QEL_FUZZ_CHECK(QelToNativePath("./" + entry) == "./" + name);
  QEL_FUZZ_CHECK(qel::platform::MatchesWildcards(entry + "*.*", entry));
  if (const auto full = qel::platform::FullPath(name); full.ok()) {
    QEL_FUZZ_CHECK(*qel::platform::FullPath(*full) == *full);
  }
}

}  // namespace

QEL_FUZZ_TARGET(special_name) {
  const std::string name(input.substr(0, input.find('\0')));
  if (name.starts_with('*')) CheckMemoryName(name.c_str());
  CheckMemberName(name);
  CheckPath(name);
}
