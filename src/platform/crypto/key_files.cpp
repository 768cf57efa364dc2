#include "platform/crypto/key_files.h"

#include <fcntl.h>
#include <qeldiag/platform/native_path.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/special_folders.h"

namespace qel::platform {
namespace {

constexpr uint64_t kLargestKeyFile = 16 << 20;

// A key with a changed digit may still parse, and would then wrap what nothing can unwrap.
bool OpensWhatItSeals(const RsaKey& key) {
  constexpr uint8_t kProbe[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::optional<Bytes> sealed = key.Encrypt(kProbe);
  const std::optional<SecretBytes> opened = sealed ? key.Decrypt(*sealed) : std::nullopt;
  return opened && std::ranges::equal(*opened, kProbe);
}

// The container's name must be on the medium before anything that was encrypted under its key.
// Not every file system can do this for a folder.
void SyncFolder(std::string_view folder) {
  const int descriptor = open(QelToNativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

}  // namespace

Result<std::string> CryptoFolder() {
  const Result<std::string> base = SpecialFolder(Folder::kLocalData);
  if (!base.ok()) return base.status();
  return JoinPath(*base, "QelDiag\\crypto");
}

Result<SecretBytes> ReadKeyFile(std::string_view path) {
  const Result<FileStatus> status = GetStatus(path);
  if (!status.ok()) return status.status();
  if (!status->is_regular || status->size > kLargestKeyFile) return Status(EBADMSG);
  Result<File> file = File::Open(path);
  if (!file.ok()) return file.status();
  SecretBytes content(status->size);
  const Transfer read = file->Read(content.data(), content.size());
  if (!read.ok()) return read.status;
  content.resize(read.count);
  return content;
}

Result<RsaKey> LoadContainer(std::string_view path) {
  const Result<SecretBytes> text = ReadKeyFile(path);
  if (!text.ok()) return text.error() == ENOENT ? Status(ENOKEY) : text.status();
  std::optional<RsaKey> key = RsaKey::FromPem(*text);
  if (!key || !OpensWhatItSeals(*key)) return Status(EBADMSG);
  return std::move(*key);
}

Result<RsaKey> CreateContainer(std::string_view path, RsaKey key) {
  const std::optional<SecretBytes> text = key.ToPem();
  if (!text) return Status(ENOMEM);
  const Status status =
      PublishFile(path, {reinterpret_cast<const char*>(text->data()), text->size()}, kPrivateFile);
  if (!status.ok() && status.error() != EEXIST) return status;
  SyncFolder(FolderPart(path));
  if (!status.ok()) return LoadContainer(path);
  return key;
}

}  // namespace qel::platform
