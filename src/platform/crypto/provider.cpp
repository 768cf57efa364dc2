#include "platform/crypto/provider.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/crypto/key_files.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace qel::platform {
namespace {

constexpr std::string_view kContainerFile = "default-key.pem";
constexpr size_t kExchangeKeyBits = 2048;

// The default, and the well-known providers that have its algorithms and key lengths.
constexpr std::string_view kProviderNames[] = {"", "Microsoft Strong Cryptographic Provider",
                                               "Microsoft Enhanced Cryptographic Provider v1.0"};

bool IsProviderName(std::string_view name) {
  return std::ranges::any_of(
      kProviderNames, [&](std::string_view known) { return EqualsIgnoringCase(name, known); });
}

// Tells a user who has no place for a container from a passing failure, after which a key that
// lives in memory only would lose whatever is encrypted under it.
Status Judge(Status failure) {
  const int error = failure.error();
  const bool no_place = error == ENOENT || error == ENOTDIR || error == EEXIST || error == EACCES ||
                        error == EPERM || error == EROFS;
  return no_place ? Status(ENOKEY) : failure;
}

// Where the container is, or can be created.
Result<std::string> LocateContainer() {
  const Result<std::string> folder = CryptoFolder();
  if (!folder.ok()) return Judge(folder.status());
  std::string path = JoinPath(*folder, kContainerFile);
  Status status = GetStatus(path).status();
  if (status.error() == ENOENT) {
    status = MakeFolders(*folder, kPrivateFolder);
    if (status.ok()) status = CheckAccess(*folder, Access::kWrite);
  }
  if (!status.ok()) return Judge(status);
  return path;
}

}  // namespace

Result<std::unique_ptr<Provider>> Provider::Acquire(std::string_view name) {
  if (!IsProviderName(name) || !OpenSslScope()) return Status(ENODEV);
  Result<std::string> container = LocateContainer();
  if (!container.ok()) return container.status();
  auto provider = std::make_unique<Provider>(std::move(*container));
  const Status status = provider->FindExchangeKey().status();
  if (!status.ok() && status.error() != ENOKEY) return status;
  return provider;
}

Result<const RsaKey*> Provider::FindExchangeKey() {
  const std::lock_guard lock(mutex_);
  if (key_) return &*key_;
  return Keep(container_.empty() ? Status(ENOKEY) : LoadContainer(container_));
}

Result<const RsaKey*> Provider::CreateExchangeKey() {
  const std::lock_guard lock(mutex_);
  if (key_) return &*key_;
  std::optional<RsaKey> key = RsaKey::Generate(kExchangeKeyBits);
  if (!key) return Status(ENOMEM);
  return Keep(container_.empty() ? std::move(*key) : CreateContainer(container_, std::move(*key)));
}

Result<const RsaKey*> Provider::Keep(Result<RsaKey> key) {
  if (!key.ok()) return key.status();
  return &key_.emplace(std::move(*key));
}

}  // namespace qel::platform
