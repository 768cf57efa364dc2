/*
 * Runs searches over an archive's members behind an opaque handle. The handle's record keeps the
 * open reader, the current member's full name and a count of steps. Starting a search creates the
 * record, one step function moves it by name or in order, and closing deletes it. Loading reads
 * the member on which the search stands and does not move on, so a find has to come first.
 */
#include "files/zip/archive_search.h"

#include <qeldiag/runtime/string_buffer.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "diagnostics/errors/api_log_scope.h"
#include "files/zip/member_name.h"
#include "files/zip/member_reader.h"
#include "files/zip/zip_reader.h"

namespace qel::zip {
namespace {

// How far a buffer grows ahead of the data on the archive's word alone.
constexpr uint64_t kLoadStep = 256 * 1024;

// What a search handle points to.
struct QelZipFindRecord {
  QelZipReader reader;
  std::string archive_name;
  std::string name;         // The current member's "zip:" name.
  size_t member_start = 0;  // Where the member's own name begins in it.
  // Stays 0 in a search by offset, so stepping on from there ends at once with FILE_NOMORE_WARN.
  uint64_t entry_count = 0;
  uint64_t steps = 0;
};

// The cast is unchecked, so only handles made here fit. Null stays null, which kQelZipFindFound
// relies on.
QelZipFindRecord* RecordOf(void* handle) { return static_cast<QelZipFindRecord*>(handle); }

std::unique_ptr<QelZipFindRecord> QelZipOpen(const char* archive_name) {
  auto record = std::make_unique<QelZipFindRecord>();
  if (!record->reader.Open(archive_name)) return nullptr;
  record->archive_name = archive_name;
  return record;
}

// To the member of that name, or for null to the next one.
QELERR QelZipFindStep(const CApiLogScope& trace, QelZipFindRecord& record, const char* member,
                      const char** found) try {
  QelZipReader& reader = record.reader;
  if (member != nullptr) {
    if (!reader.LocateEntry(member)) return FILE_READ_ERR;
  } else {
    if (record.steps == record.entry_count) return FILE_NOMORE_WARN;
    // A step counts even if its read fails. A lookup by name does not count, so the first step
    // after one goes to the first entry.
    if (!(record.steps++ == 0 ? reader.FirstEntry() : reader.NextEntry())) return FILE_READ_ERR;
  }
  const ZipEntry& entry = *reader.entry();
  record.name = FormatMemberName(record.archive_name, entry.offset, entry.name);
  // Counted from the end, since the archive's name may hold separators too:
  // "zip:120#5:a.zip/:/b.txt" has 23 characters and "b.txt" has 5, so the member starts at 18.
  record.member_start = record.name.size() - entry.name.size();
  // Points into the record: good until a later step replaces the name or the search is closed.
  if (found != nullptr) *found = record.name.c_str();
  trace.Print(LL_TRACE, "*ppFile=%s", record.name.c_str());
  return QEL_OK;
} catch (const std::bad_alloc&) {
  return FILE_READ_ERR;
}

QELERR StartSearch(const CApiLogScope& trace, const char* archive_name, const char* member,
                   void** handle, const char** found) try {
  if (found != nullptr) *found = nullptr;
  if (handle == nullptr) return API_PARAMETER_ERR;
  *handle = nullptr;
  QelZipFindRecord* record = QelZipOpen(archive_name).release();
  if (record == nullptr) return FILE_OPEN_ERR;
  record->entry_count = record->reader.entry_count();
  *handle = record;
  // The caller already owns the search here. If the step fails, say for an unknown member, the
  // handle stays set and must still be closed.
  return QelZipFindStep(trace, *record, member, found);
} catch (const std::bad_alloc&) {
  return FILE_OPEN_ERR;
}

QELERR StartAtOffset(const char* archive_name, uint64_t offset, void** handle) try {
  *handle = nullptr;
  auto record = QelZipOpen(archive_name);
  // The record is released only after the offset is accepted; until then a failure frees it and
  // the handle stays null.
  if (record == nullptr || !record->reader.SetOffset(offset)) return FILE_OPEN_ERR;
  *handle = record.release();
  return QEL_OK;
} catch (const std::bad_alloc&) {
  return FILE_OPEN_ERR;
}

QELERR LoadCurrent(QelZipReader& archive, const char* password, buff_of<char>& contents) {
  MemberReader member(archive);
  if (!member.Open(password) || member.raw()) return FILE_READ_ERR;
  while (member.remaining() != 0) {
    // The stated size is not believed until decoded data supports it. For a member of 1,000,000
    // bytes the first pass asks for room for 262,144; if the ratio then looks plausible, the
    // second asks for all the remaining 737,856 at once, though each pass still reads one step at
    // most.
    const size_t step = std::min(member.remaining(), kLoadStep);
    // Growing once spares the copies that would hold the member twice.
    char* room = contents.reserve_add(member.remaining_is_plausible() ? member.remaining() : step);
    if (room == nullptr) return MEM_NOTENOUGH_ERR;
    const size_t count = member.Read({room, step}).value_or(0);
    contents.added(count);
    // Bytes are still due, so an early end is as much an error as a failed read. What was added
    // before stays in the buffer.
    if (count == 0) return FILE_READ_ERR;
  }
  // Damaged data gives the same mismatch as a wrong password, so this code can come back without a
  // password too.
  return member.crc_mismatch() ? IMF_PASSWORD_ERR : QEL_OK;
}

}  // namespace

QELERR ZipFindOffset(const char* zipname, uint64_t offset, void** phFind) noexcept {
  const CApiLogScope trace("ZipFindOffset", kFileManagerModule);
  trace.Enter("zipname=%s, offs=%Iu, phFind=%p", zipname, offset, phFind);
  return trace.Return(StartAtOffset(zipname, offset, phFind));
}

}  // namespace qel::zip

using qel::CApiLogScope;
using qel::zip::RecordOf;

QELERR kQelZipFindFirst(const char* zipname, void** phFind, const char** ppFile) {
  const CApiLogScope trace("kQelZipFindFirst", kFileManagerModule);
  trace.Enter("zipname=%s, phFind=%p, ppFile=%p", zipname, phFind, ppFile);
  return trace.Return(qel::zip::StartSearch(trace, zipname, nullptr, phFind, ppFile));
}

QELERR kQelZipFindThis(const char* zipname, const char* filename, void** phFind,
                       const char** ppFile) {
  const CApiLogScope trace("kQelZipFindThis", kFileManagerModule);
  trace.Enter("zipname=%s, filename=%s, phFind=%p, ppFile=%p", zipname, filename, phFind, ppFile);
  return trace.Return(qel::zip::StartSearch(trace, zipname, filename, phFind, ppFile));
}

QELERR kQelZipFindNext(void* hFind, const char** ppFile) {
  const CApiLogScope trace("kQelZipFindNext", kFileManagerModule);
  trace.Enter("hFind=%p, ppFile=%p", hFind, ppFile);
  if (ppFile != nullptr) *ppFile = nullptr;
  if (hFind == nullptr) return trace.Return(FILE_NOMORE_WARN);
  return trace.Return(qel::zip::QelZipFindStep(trace, *RecordOf(hFind), nullptr, ppFile));
}

const char* kQelZipFindFound(void* hFind) {
  const auto* record = RecordOf(hFind);
  return record != nullptr ? record->name.c_str() + record->member_start : nullptr;
}

QELERR kQelZipFindClose(void* hFind) {
  const CApiLogScope trace("kQelZipFindClose", kFileManagerModule);
  trace.Enter("hFind=%p", hFind);
  if (hFind == nullptr) return trace.ReturnKernel(FILE_NOMORE_WARN);
  delete RecordOf(hFind);
  return trace.Return(QEL_OK);
}

QELERR kQelZipLoadActFile(void* hFind, buff_of<char>& contents, const char* pWd) {
  if (hFind == nullptr) return API_PARAMETER_ERR;
  return qel::zip::LoadCurrent(RecordOf(hFind)->reader, pWd, contents);
}
