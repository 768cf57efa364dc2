#include "platform/registry.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "platform/ascii_case.h"
#include "platform/byte_order.h"
#include "platform/file_locks.h"
#include "platform/file_system.h"
#include "platform/hexadecimal.h"
#include "platform/path.h"
#include "platform/separated_text.h"
#include "platform/special_folders.h"
#include "platform/system_call.h"

namespace qel::platform {
namespace {

using Values = std::vector<RegistryValue>;

constexpr std::string_view kHiveFolder = "QelDiag\\registry";
// No subkey's folder has a dot in its name.
constexpr std::string_view kValuesFile = "values.txt";
constexpr std::string_view kLockFile = "values.lock";

// Between these two, each value is a line: its type's digit, a tab, its name, a tab, its data.
constexpr std::string_view kFirstLine = "QelDiag registry 1\n";
constexpr std::string_view kLastLine = "end\n";

char ToAnsiLower(char c) {
  const char32_t code = CodeOf(c);
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7)
    return static_cast<char>(code + 0x20);  // À to Þ
  if (code == 0x8A || code == 0x8C || code == 0x8E) return static_cast<char>(code + 0x10);  // Š Œ Ž
  return code == 0x9F ? '\xFF' : ToAsciiLower(c);                                           // Ÿ
}

std::string Lowered(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) c = ToAnsiLower(c);
  return lowered;
}

bool IsPlainInFolderName(char c) { return IsAsciiLower(c) || IsDigit(c) || c == '-' || c == '_'; }

bool IsPlainInLine(char c) { return c >= ' ' && c <= '~' && c != '%'; }

std::optional<std::string> Unescaped(std::string_view escaped) {
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    auto byte = static_cast<uint8_t>(escaped[i]);
    if (byte == '%') {
      if (escaped.size() - i < 3) return std::nullopt;
      const char* digits = &escaped[i + 1];
      if (std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) return std::nullopt;
      i += 2;
    }
    text += static_cast<char>(byte);
  }
  return text;
}

Result<std::string> FolderOf(HKEY root, std::string_view subkey) {
  if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE) return Status(EINVAL);
  const Result<std::string> base =
      SpecialFolder(root == HKEY_CURRENT_USER ? Folder::kRoamingData : Folder::kAllUsersData);
  if (!base.ok()) return base.status();
  std::string folder = JoinPath(*base, kHiveFolder);
  while (!subkey.empty()) {
    std::string name = PercentEscaped(Lowered(TakeUpTo(subkey, '\\')), IsPlainInFolderName);
    // A name that is too long for one folder goes on in a folder below; '+' says so.
    constexpr size_t kLongestName = 200;
    for (; name.size() > kLongestName; name.erase(0, kLongestName)) {
      folder = JoinPath(folder, name.substr(0, kLongestName) + '+');
    }
    if (!name.empty()) folder = JoinPath(folder, name);
  }
  return folder;
}

std::optional<RegistryValue> ParseLine(std::string_view line) {
  if (std::count(line.begin(), line.end(), '\t') != 2) return std::nullopt;
  const std::string_view digit = TakeUpTo(line, '\t');
  std::optional<std::string> name = Unescaped(TakeUpTo(line, '\t'));
  std::optional<std::string> data = Unescaped(line);
  if (digit.size() != 1 || !name || !data) return std::nullopt;
  const auto type = static_cast<RegistryValue::Type>(digit[0] - '0');
  if (type != RegistryValue::kText && type != RegistryValue::kNumber) return std::nullopt;
  return RegistryValue{std::move(*name), std::move(*data), type};
}

Result<Values> ParseFile(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return Status(EBADMSG);
  text.remove_prefix(kFirstLine.size());
  Values values;
  while (text != kLastLine) {
    std::optional<RegistryValue> value = ParseLine(TakeUpTo(text, '\n'));
    if (!value) return Status(EBADMSG);
    values.push_back(std::move(*value));
  }
  return values;
}

// One value for each name: the last one's data under the first one's spelling and in its place.
Values Merged(std::span<const RegistryValue> values) {
  Values merged;
  std::unordered_map<std::string, size_t> places;
  for (const RegistryValue& value : values) {
    const auto [place, is_new] = places.try_emplace(Lowered(value.name), merged.size());
    if (is_new) {
      merged.push_back(value);
    } else {
      merged[place->second].data = value.data;
      merged[place->second].type = value.type;
    }
  }
  return merged;
}

}  // namespace

RegistryValue RegistryValue::Number(std::string name, uint32_t number) {
  RegistryValue value = {std::move(name), {}, kNumber};
  AppendLittle<uint32_t>(value.data, number);
  return value;
}

Result<RegistryKey> RegistryKey::Open(HKEY root, std::string_view subkey, Access access) {
  Result<std::string> folder = FolderOf(root, subkey);
  if (!folder.ok()) return folder.status();
  if (const Status status = CheckAccess(*folder, access); !status.ok()) return status;
  return RegistryKey(std::move(*folder));
}

Result<RegistryKey> RegistryKey::Create(HKEY root, std::string_view subkey) {
  Result<std::string> folder = FolderOf(root, subkey);
  if (!folder.ok()) return folder.status();
  Status status =
      MakeFolders(*folder, root == HKEY_CURRENT_USER ? kPrivateFolder : kOrdinaryFolder);
  if (status.ok()) status = CheckAccess(*folder, Access::kReadWrite);
  if (!status.ok()) return status;
  return RegistryKey(std::move(*folder));
}

Result<Values> RegistryKey::ReadValues() const {
  // No lock: the file is only ever replaced whole.
  const Result<std::string> text = ReadPlainFile(JoinPath(folder_, kValuesFile));
  if (text.error() == ENOENT) return Values();
  return text.ok() ? ParseFile(*text) : text.status();
}

Status RegistryKey::SetValues(std::span<const RegistryValue> values) const {
  const Result<File> lock = LockForChange();
  if (!lock.ok()) return lock.status();
  Result<Values> all = ReadValues();
  if (!all.ok()) return all.status();
  all->insert(all->end(), values.begin(), values.end());
  return Write(*all);
}

Status RegistryKey::ReplaceValues(std::span<const RegistryValue> values) const {
  const Result<File> lock = LockForChange();
  return lock.ok() ? Write(values) : lock.status();
}

// Waits a second at most for the key's other writers. The lock ends with the file, or with its
// holder.
Result<File> RegistryKey::LockForChange() const {
  // Others may not read the file, or a user without the right to write could hold up the writers.
  constexpr unsigned kLockPermissions = kPrivateFile | kWritePermissions;
  Result<File> file =
      File::Open(JoinPath(folder_, kLockFile), {.access = Access::kWrite,
                                                .disposition = Disposition::kOpenAlways,
                                                .permissions = kLockPermissions});
  if (!file.ok()) return file;
  const Status status = AwaitByteLock(file->descriptor(), F_WRLCK, 0);
  if (!status.ok()) return status;
  return file;
}

Status RegistryKey::Write(std::span<const RegistryValue> values) const {
  std::string text(kFirstLine);
  for (const RegistryValue& value : Merged(values)) {
    text += static_cast<char>('0' + value.type);
    text += '\t' + PercentEscaped(value.name, IsPlainInLine);
    text += '\t' + PercentEscaped(value.data, IsPlainInLine);
    text += '\n';
  }
  text += kLastLine;
  return ReplaceFile(JoinPath(folder_, kValuesFile), text);
}

}  // namespace qel::platform
