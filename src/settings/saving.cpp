// A save first collects its entries, so that they show one moment and no lock is held while they
// are written.

#include <qeldiag/files/file_operations.h>

#include <new>

#include "files/handles/provider_stream.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "runtime/log_line.h"
#include "settings/entry.h"
#include "settings/text_buffer.h"
#include "settings/tree.h"

using namespace qel;
using namespace qel::settings;

namespace {

constexpr std::string_view kLineEnd = "\r\n";

enum SaveResult { kSavedWithoutSecrets = -1, kNotSaved = 0, kSaved = 1 };

// Which of the settings that have their defaults are saved.
enum class Defaults { kNone, kVisible, kAll };

struct Snapshot {
  std::vector<Entry> entries;
  SaveResult result = kSaved;  // Once it is written.
};

bool IsSavedAsChanged(const CStsTreeNode& node) {
  return node.HasSetting() && !node.GetSetting()->IsSetFlg(DONTSAVE) &&
         !node.GetSetting()->IsDefault();
}

bool IsSaved(const CStsTreeNode& node, Defaults defaults) {
  const CBaseSettingData* setting = node.GetSetting();
  if (setting == nullptr || setting->IsSetFlg(DONTSAVE)) return false;
  if (defaults == Defaults::kAll) return true;
  if (defaults == Defaults::kVisible && !setting->IsSetFlg(HIDDEN)) return true;
  // A clone that a load makes starts with its origin's value, so its default needs saying too.
  for (const CStsTreeNode* source = &node; source != nullptr; source = source->GetCloneOrigin()) {
    if (IsSavedAsChanged(*source)) return true;
  }
  return false;
}

Snapshot Collect(const CStsTreeNode& top, Defaults defaults) {
  Snapshot snapshot;
  const ValuesLock lock;
  std::string text;
  Tree::ForEach(top, [&](const CStsTreeNode& node) {
    const tagSTSIRC got =
        IsSaved(node, defaults) ? FetchText(text, *node.GetSetting()) : STSIRC_NO_TEXT;
    if (got == STSIRC_FAILED) throw std::bad_alloc();
    if (got == STSIRC_NO_CRYPTO) snapshot.result = kSavedWithoutSecrets;
    if (got != STSIRC_OK && !Tree::IsCloneRoot(node)) return;

    Entry& entry = snapshot.entries.emplace_back();
    entry.name = node.GetSymbolicName();
    if (const CStsTreeNode* origin = node.GetCloneOrigin())
      entry.origin = origin->GetSymbolicName();
    entry.has_value = got == STSIRC_OK;
    if (entry.has_value) entry.text = text;
  });
  return snapshot;
}

std::string MarkOf(bool full) { return std::string(full ? kFullMark : kPartMark); }

void ForEachLine(const Snapshot& snapshot, bool full, auto write) {
  write(';' + MarkOf(full));
  for (const Entry& entry : snapshot.entries) write(LineOf(entry));
}

void LogLine(const std::string& line) {
  const uint32_t level =
      ThreadRecord().api_level == 1 ? uint32_t{LL_TRACE} : LevelWord(LL_TRACE, kSettingsModule);
  Log(kKernelApiModule, level, "|%s", line.c_str());
}

bool Write(HQELFILE file, std::string_view text) {
  uint32_t written = 0;
  return kQelWrite(file, text.data(), text.size(), &written) == QEL_OK && written == text.size();
}

bool WriteAndClose(HQELFILE file, std::string_view text) {
  const bool written = Write(file, text);
  return kQelClose(file) == QEL_OK && written;
}

bool Replace(const char* name, std::string_view text) {
  constexpr uint32_t kMode = QELF_CREATE | QELF_WRITE;
  HQELFILE file = 0;
  if (isQelSpecialPath(name)) {
    return kQelOpenU8(name, kMode, &file) == QEL_OK && WriteAndClose(file, text);
  }
  if (const auto provided = files::OpenProviderStream(name, kMode, file)) {
    return provided->ok() && WriteAndClose(file, text);
  }
  return platform::ReplaceFile(name, text).ok();
}

// A file that was edited by hand may not end its last line, whose value would swallow our first.
bool EndsMidLine(HQELFILE file, uint64_t size) {
  char last = '\n';
  if (size != 0 && kQelSeek(file, -1, QEL_SEEK_END) == QEL_OK) kQelRead(file, &last, 1, nullptr);
  return last != '\n' && last != '\r';
}

bool EndsMidLine(std::string_view text) {
  return !text.empty() && !text.ends_with('\n') && !text.ends_with('\r');
}

// A value that is cut short would load as another one.
void CutBack(const char* name, uint64_t size) {
  HQELFILE file = 0;
  if (kQelOpenU8(name, QELF_READ | QELF_WRITE, &file) != QEL_OK) return;
  kQelSetFileSize(file, static_cast<int64_t>(size));
  kQelClose(file);
}

// A stream that is not a plain file can only grow where it is.
bool AppendToStream(HQELFILE file, const char* name, std::string_view text) {
  uint64_t size = 0;
  if (kQelSeek(file, 0, QEL_SEEK_END) != QEL_OK || kQelTell(file, &size) != QEL_OK) {
    kQelClose(file);
    return false;
  }
  const std::string_view lead = EndsMidLine(file, size) ? kLineEnd : "";
  const bool ready = kQelSeek(file, 0, QEL_SEEK_END) == QEL_OK && Write(file, lead);
  const bool appended = WriteAndClose(file, ready ? text : "") && ready;
  if (!appended) CutBack(name, size);
  return appended;
}

// A plain file is given its longer text whole, as a save gives its new one, so that no kill or
// power cut leaves a value cut short.
bool Append(const char* name, std::string_view text) {
  constexpr uint32_t kMode = QELF_READ | QELF_WRITE;
  HQELFILE file = 0;
  if (isQelSpecialPath(name)) {
    return kQelOpenU8(name, kMode, &file) == QEL_OK && AppendToStream(file, name, text);
  }
  if (const auto provided = files::OpenProviderStream(name, kMode, file)) {
    return provided->ok() && AppendToStream(file, name, text);
  }
  platform::Result<std::string> content = platform::ReadWholeFile(name);
  if (!content.ok()) return false;
  if (EndsMidLine(*content)) *content += kLineEnd;
  *content += text;
  return platform::ReplaceFile(name, *content).ok();
}

}  // namespace

int CStsTreeNode::SaveSubtree(const char* file_name, bool full, bool append) const {
  SaveResult result = kNotSaved;
  Silently([&] {
    const Snapshot snapshot = Collect(*this, full ? Defaults::kVisible : Defaults::kNone);
    if (file_name == nullptr) {
      ForEachLine(snapshot, full, LogLine);
    } else {
      std::string text;
      ForEachLine(snapshot, full, [&](const std::string& line) { (text += line) += kLineEnd; });
      const bool appending = append && kQelAccessU8(file_name, 0) == QEL_OK;
      if (!(appending ? Append(file_name, text) : Replace(file_name, text))) return;
    }
    result = snapshot.result;
  });
  return result;
}

int CStsTreeNode::SaveSubtreeToReg(HKEY root, const char* subkey, bool full, bool append) const {
  if (subkey == nullptr) return kNotSaved;
  SaveResult result = kNotSaved;
  Silently([&] {
    const Snapshot snapshot = Collect(*this, full ? Defaults::kAll : Defaults::kNone);
    std::vector<platform::RegistryValue> values = {{"", MarkOf(full)}};
    for (const Entry& entry : snapshot.entries)
      values.push_back({RegistryNameOf(entry), entry.text});
    const auto key = platform::RegistryKey::Create(root, subkey);
    if (key.ok() && (append ? key->SetValues(values) : key->ReplaceValues(values)).ok()) {
      result = snapshot.result;
    }
  });
  return result;
}
