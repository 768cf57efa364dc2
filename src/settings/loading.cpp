#include <qeldiag/files/file_operations.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/settings/handles.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <span>

#include "diagnostics/errors/record_error.h"
#include "files/read_handle.h"
#include "platform/ascii_case.h"
#include "platform/registry.h"
#include "settings/entry.h"
#include "settings/secrets.h"
#include "settings/tree.h"
#include "settings/value_text.h"

using namespace qel;
using namespace qel::settings;

namespace {

constexpr std::string_view kOutputFormatName = "APIMore.Output.TextFormat";
constinit std::atomic<QELERR (*)(int, const char*)> g_output_format_hook = nullptr;

// What a load may spend on nodes that it does not name. Each clone may double the tree, so a few
// dozen entries could otherwise take all memory.
constexpr size_t kBytesForUnnamedNodes = size_t{256} << 20;

enum EchoLevel { kEchoLoads = 1, kEchoEntries = 2 };

void Echo(EchoLevel level, const char* format, const char* name) {
  if (sts_LogLoad >= level) fprintf_r(stdout, format, name);
}

// Entries

// The name of the clone's top and that of the origin's differ in one component, the first in which
// the two full names do. The clone is made unless it is there.
void RecreateClone(CStsTreeNode& top, const Entry& entry) {
  const std::string_view name = entry.name;
  const std::string_view origin = *entry.origin;
  if (!Tree::Search(top, origin).found()) {
    Tree::Offer(top, origin, entry.has_value ? MakePendingSetting(0) : nullptr);
  }

  const size_t common = std::ranges::mismatch(name, origin).in1 - name.begin();
  const size_t start = name.substr(0, common).rfind('.') + 1;
  const std::string_view clone_path = name.substr(0, name.find('.', start));
  if (Tree::Search(top, clone_path).found()) return;
  const Tree::Descent source = Tree::Search(top, origin.substr(0, origin.find('.', start)));
  if (source.found()) Tree::Clone(*source.node, clone_path.substr(start));
}

std::unique_ptr<CBaseSettingData> MakeSetting(const std::string& text, const Directives& wanted) {
  const unsigned flags = wanted.global ? DONTSAVE | GLOBAL : DONTSAVE;
  if (wanted.string) {
    return std::make_unique<CStringSettingData>(flags, wanted.is_default ? text.c_str() : "",
                                                nullptr);
  }
  if (wanted.integer) {
    return std::make_unique<CIntSettingData>(flags, wanted.is_default ? LeadingDecimal(text) : 0);
  }
  return MakePendingSetting(flags);
}

struct Applied {
  tagSTSIRC result = STSIRC_OK;
  bool set_existing = false;
  bool too_deep = false;
};

Applied Create(CStsTreeNode& top, const Entry& entry, const Directives& directives) {
  std::unique_ptr<CBaseSettingData> setting = MakeSetting(entry.text, directives);
  const std::string text =
      setting->GetType() == STSTYPES::INT ? std::to_string(LeadingDecimal(entry.text)) : entry.text;
  const tagSTSIRC result = setting->SetValueAsString(text.c_str());
  return {.result = result,
          .too_deep = Tree::Offer(top, entry.name, std::move(setting)) == nullptr};
}

// Puts the entries of one load into a tree.
class Applier {
 public:
  explicit Applier(CStsTreeNode& top) : top_(top) {}

  Applied Apply(const Entry& entry, const Directives& directives) {
    bytes_left_ += GrowthLimit::CostOfPath(entry.name);
    const GrowthLimit limit(bytes_left_);
    const Applied applied = Put(entry, directives);
    // A reference that could not make its way to its target has kept that to itself.
    if (bytes_left_ == 0) throw QELERR{STSMN_INVALIDFILE_ERR};
    return applied;
  }

  // A link refuses a target that only a later entry makes, so those left empty are set again.
  void Finish() {
    const TreeLock lock;
    for (const auto& [name, text] : link_texts_) {
      const Tree::Descent place = Tree::Descend(top_, name);
      if (!place.found() || !Tree::IsLink(*place.node)) continue;
      CBaseSettingData& link = *place.node->GetSetting();
      if (TextOf(State::Of(link).ReadValue()).empty()) link.SetValueAsString(text.c_str());
    }
  }

 private:
  Applied Put(const Entry& entry, const Directives& directives) {
    if (entry.origin) RecreateClone(top_, entry);
    const Tree::Descent place = Tree::Search(top_, entry.name);
    if (!entry.has_value) {
      Echo(kEchoEntries, "Node '%s' created\n", entry.name.c_str());
      return {.too_deep = !place.found() && Tree::Add(top_, entry.name, nullptr) == nullptr};
    }
    if (!place.found() || !place.node->HasSetting()) {
      Echo(kEchoEntries, "Setting '%s' created\n", entry.name.c_str());
      return Create(top_, entry, directives);
    }
    Echo(kEchoEntries, "Setting '%s' loaded\n", entry.name.c_str());
    if (Tree::IsLink(*place.node)) link_texts_[entry.name] = entry.text;
    return {place.node->GetSetting()->SetValueAsString(entry.text.c_str()), /*set_existing=*/true};
  }

  CStsTreeNode& top_;
  size_t bytes_left_ = kBytesForUnnamedNodes;
  std::map<std::string, std::string, LessIgnoringCase> link_texts_;
};

// Files

// A file that tells its size is read up to that size, and must give all of it: one that grows while
// it is read might never end. One that tells 0 or none is read to its end, up to
// kMostUnsizedBytes.
bool ReadWhole(const char* name, std::string& content) {
  constexpr size_t kFirstGuess = 4096;
  ReadHandle file;
  if (file.Open(name) != QEL_OK) return false;
  // A pipe tells no size at all.
  uint64_t size = 0;
  if (kQelGetFileSize(file.get(), &size) != QEL_OK) size = 0;
  const uint64_t most = size != 0 ? size : platform::kMostUnsizedBytes;
  if (most > UINT32_MAX) return false;
  content.resize(size != 0 ? size : std::min<uint64_t>(most, kFirstGuess));
  // A provider may deliver less than it was asked for.
  size_t used = 0;
  for (std::string_view piece; used < most; used += piece.size()) {
    if (used == content.size()) content.resize(std::min<uint64_t>(most, 2 * used));
    const std::span<char> room = std::span(content).subspan(used);
    if (file.Read(room, piece) != QEL_OK) return false;
    if (piece.empty()) break;
  }
  content.resize(used);
  return size == 0 ? used < most : used == size;
}

class FileLoader {
 public:
  FileLoader(CStsTreeNode& top, CStsTreeNode::LoadCallback callback)
      : top_(top), applier_(top), callback_(callback) {}

  // The last thing worth telling that happened.
  QELERR Load(std::string_view file) {
    if (file.starts_with(';') && file.substr(1).starts_with(kFullMark)) {
      status_ = STSMN_FULLSAVEDTREE_WARN;
    }
    while (const std::optional<Line> line = TakeLine(file)) {
      for (const std::string& word : line->directives.words) Tell(kWord, word.c_str(), nullptr);
      if (line->malformed) status_ = STSMN_INVALIDFILE_ERR;
      if (!line->entry) continue;
      if (line->directives.threshold) {
        LoadThreshold(*line->entry);
      } else {
        LoadSetting(*line->entry, line->directives);
      }
    }
    applier_.Finish();
    return status_;
  }

 private:
  enum CallbackKind { kWord, kThreshold };

  void Tell(CallbackKind kind, const char* name, const char* value) const {
    if (callback_ != nullptr) callback_(kind, name, value);
  }

  // The value, unless it may be a secret. Until a setting is declared nobody knows whether it is
  // one, so a clone's value shows only when the clone or its origin is declared.
  const char* Shown(const Entry& entry) const {
    const ValuesLock lock;
    bool declared = false;
    for (const std::string* name : {&entry.name, entry.origin ? &*entry.origin : nullptr}) {
      if (name == nullptr) continue;
      const Tree::Descent place = Tree::Search(top_, *name);
      const CBaseSettingData* setting = place.found() ? place.node->GetSetting() : nullptr;
      if (setting == nullptr) continue;
      if (IsSecret(setting)) return kSecretPlaceholder;
      const CBaseSettingData* target = Resolve(setting);
      declared |= (target != nullptr ? target : setting)->GetType() != STSTYPES::UNDEFINED;
    }
    return declared ? entry.text.c_str() : kUndeclaredPlaceholder;
  }

  void LogEntry(const Entry& entry, const char* shown) const {
    LogTrace(kSettingsModule, "sts load: %s : %s = %.100s", entry.origin.value_or("").c_str(),
             entry.name.c_str(), shown);
  }

  // A threshold is no setting: it only reaches the callback.
  void LoadThreshold(const Entry& entry) const {
    if (FindLogModule(kSettingsModule) != nullptr) LogEntry(entry, entry.text.c_str());
    Echo(kEchoEntries, "Threshold '%s' loaded\n", entry.name.c_str());
    Tell(kThreshold, entry.name.c_str(), entry.text.c_str());
  }

  void LoadSetting(const Entry& entry, const Directives& directives) {
    if (FindLogModule(kSettingsModule) != nullptr) LogEntry(entry, Shown(entry));
    const Applied applied = applier_.Apply(entry, directives);
    if (applied.result == STSIRC_FAILED) throw std::bad_alloc();
    if (applied.result == STSIRC_NO_CRYPTO) status_ = API_CRYPT_MISS_WARN;
    if (applied.too_deep) status_ = STSMN_INVALIDFILE_ERR;

    const auto hook = g_output_format_hook.load();
    if (hook == nullptr || !applied.set_existing) return;
    if (!EqualsIgnoringCase(entry.name, kOutputFormatName)) return;
    if (const QELERR code = hook(CurrentSession(), entry.text.c_str()); code < 0) status_ = code;
  }

  CStsTreeNode& top_;
  Applier applier_;
  const CStsTreeNode::LoadCallback callback_;
  QELERR status_ = QEL_OK;
};

int LoadFile(CStsTreeNode& top, const char* name, CStsTreeNode::LoadCallback callback) {
  if (name == nullptr || kQelAccessU8(name, QEL_ACCESS_READ) != QEL_OK) {
    RecordError(FILE_NOTFOUND_ERR, name);
    return 0;
  }
  std::string content;
  if (!ReadWhole(name, content)) return 0;
  Echo(kEchoLoads, "Settings loaded from the file '%s'\n", name);

  const QELERR status = FileLoader(top, callback).Load(content);
  if (status < 0) RecordError(status);
  return status == QEL_OK ? 1 : status == API_CRYPT_MISS_WARN ? -1 : 0;
}

// The registry

enum RegistryResult { kValueRejected = -2, kLoadedFull = -1, kLoaded = 0, kNotLoaded = 1 };

RegistryResult LoadKey(CStsTreeNode& top, HKEY root, const char* subkey) {
  Echo(kEchoLoads, "Settings loaded from the registry subkey '%s'\n", subkey);
  const auto key = platform::RegistryKey::Open(root, subkey, platform::Access::kRead);
  if (!key.ok()) return kNotLoaded;
  const auto values = key->ReadValues();
  if (!values.ok()) return kNotLoaded;

  RegistryResult result = kLoaded;
  Applier applier(top);
  for (const platform::RegistryValue& value : *values) {
    if (value.name.empty()) {
      if (result == kLoaded && value.data.starts_with(kFullMark)) result = kLoadedFull;
      continue;
    }
    const Applied applied = applier.Apply(EntryOfRegistryValue(value.name, value.data), {});
    if (applied.result != STSIRC_OK || applied.too_deep) result = kValueRejected;
  }
  applier.Finish();
  return result;
}

}  // namespace

int CStsTreeNode::LoadSubtree(const char* file_name, LoadCallback callback) {
  try {
    return LoadFile(*this, file_name, callback);
  } catch (const std::bad_alloc&) {
    RecordError(MEM_NOTENOUGH_ERR);
  } catch (const QELERR code) {
    RecordError(code);
  } catch (...) {
    // 0 alone would pass for a loaded full save.
    RecordError(API_STS_ERR);
  }
  return 0;
}

int CStsTreeNode::LoadSubtreeFromReg(HKEY root, const char* subkey) {
  RegistryResult result = kNotLoaded;
  if (subkey != nullptr) Silently([&] { result = LoadKey(*this, root, subkey); });
  return result;
}

void SetApiMOutputFormatFunc(QELERR (*hook)(int, const char*)) { g_output_format_hook = hook; }
