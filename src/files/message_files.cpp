#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/diagnostics/error_table.h>
#include <qeldiag/files/file_operations.h>
#include <qeldiag/files/folders.h>
#include <qeldiag/files/message_files.h>
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/bounded_string.h>

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/errors/record_error.h"
#include "files/message_line.h"
#include "files/read_handle.h"
#include "files/zip/archive_search.h"

namespace qel {
namespace {

constexpr size_t kPieceSize = 512;
constexpr int kFolderSize = 1024;

// Empty while no texts are loaded. A longer name is cut, and so is loaded anew each time.
constinit char g_current_language[4] = "";

// Forgets the errors that the thread records while it lives.
class ErrorsIgnored {
 public:
  ErrorsIgnored() = default;
  ErrorsIgnored(const ErrorsIgnored&) = delete;
  ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;
  ~ErrorsIgnored() { kQelRestoreError(saved_); }

 private:
  void* saved_ = kQelSaveError();
};

// A loose file of either language goes before the archive. Empty when there is none.
std::string FindMessageFile(const std::string& language, const char* fallback) {
  char data_folder[kFolderSize] = "";
  RmGetDataPath(data_folder, kFolderSize);
  const std::string folder = data_folder;
  std::vector<std::string> names = {"ErrMsg_" + language + ".txt"};
  if (fallback != nullptr && fallback != language) {
    names.push_back("ErrMsg_" + std::string(fallback) + ".txt");
  }

  for (const std::string& name : names) {
    if (kQelAccessU8((folder + name).c_str(), 0) == QEL_OK) return folder + name;
  }
  const ErrorsIgnored quiet;
  const std::string archive = folder + "ErrMsg.txz";
  for (const std::string& name : names) {
    zip::ScopedSearch search;
    const char* found = nullptr;
    if (kQelZipFindThis(archive.c_str(), name.c_str(), search.out(), &found) == QEL_OK)
      return found;
  }
  return {};
}

// kQelReadLine will not do: it ends a line's text at a NUL.
class LineSource {
 public:
  explicit LineSource(const ReadHandle& file) : file_(file), left_(file.SizeToRead()) {}

  // With its LF, and without the CRs before its last character. Empty at the end of the file.
  std::string Next() {
    std::string line;
    while (!line.ends_with('\n')) {
      if (unread_.empty() && !Refill()) break;
      const size_t length = std::min(unread_.find('\n'), unread_.size() - 1) + 1;
      line += unread_.substr(0, length);
      unread_.remove_prefix(length);
    }
    while (line.size() > 1 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    return line;
  }

 private:
  bool Refill() {
    if (left_ == 0) return false;
    const auto room = std::span(buffer_).first(std::min<uint64_t>(buffer_.size(), left_));
    if (file_.Read(room, unread_) != QEL_OK) return false;
    left_ -= unread_.size();
    return !unread_.empty();
  }

  const ReadHandle& file_;
  uint64_t left_;
  std::array<char, kPieceSize> buffer_;
  std::string_view unread_;
};

class MessageLoader {
 public:
  void Load(const ReadHandle& file) {
    using enum MessageLine::Kind;
    LineSource lines(file);
    bool in_section = false;
    for (std::string line = lines.Next(); !line.empty(); line = lines.Next(), ++line_number_) {
      const MessageLine parsed = ParseMessageLine(line);
      if (parsed.kind == kComment) continue;
      if (parsed.kind == kSectionHeader && in_section) return;
      in_section = true;
      if (parsed.kind == kMessage) Store(parsed);
    }
  }

 private:
  void Store(const MessageLine& message) {
    errsym* row = FindRow(message.symbol);
    if (row == nullptr || row->localised != nullptr) return Complain(message.symbol);
    if (!message.text.empty()) {
      row->localised = static_cast<char*>(D_RmAlloc(message.text.size() + 1));
      if (row->localised != nullptr) message.text.copy(row->localised, message.text.size());
    }
    if (!message.junk.empty()) Complain(message.junk);
  }

  // Files list their symbols in the table's order, so the search starts after the last hit.
  errsym* FindRow(std::string_view symbol) {
    errsym* row = last_hit_;
    do {
      if ((++row)->symbol == nullptr) row = g_ErrSyms;
      if (row->symbol == symbol) return last_hit_ = row;
    } while (row != last_hit_);
    return nullptr;
  }

  void Complain(std::string_view culprit) const {
    RecordError(API_FILEFORMAT_ERR, ("#" + std::to_string(line_number_)).c_str());
    RecordError(API_FILEFORMAT_ERR | QEL_EXT_IS_LENGTH, culprit.data(), culprit.size());
  }

  int line_number_ = 1;
  errsym* last_hit_ = g_ErrSyms;
};

bool OpenQuietly(ReadHandle& file, const std::string& path) {
  const ErrorsIgnored quiet;
  return !path.empty() && file.Open(path.c_str()) == QEL_OK;
}

}  // namespace
}  // namespace qel

void load_UIlang_strings(const char* language, const char* fallback) try {
  using namespace qel;
  if (language == nullptr) language = "";
  if (std::string_view(language) == g_current_language) return;
  free_UIlang_strings();
  ReadHandle file;
  if (!OpenQuietly(file, FindMessageFile(language, fallback))) return;
  MessageLoader().Load(file);
  strcpy_r(g_current_language, sizeof g_current_language, language);
} catch (const std::bad_alloc&) {
  // The language does not count as loaded, so the next call tries again.
  qel::RecordError(MEM_NOTENOUGH_ERR);
}

void free_UIlang_strings() {
  qel::g_current_language[0] = '\0';
  for (errsym* row = g_ErrSyms; row->symbol != nullptr; ++row) {
    D_RmFree(std::exchange(row->localised, nullptr));
  }
}
