#include "settings/secrets.h"

#include <qeldiag/crypto/crx.h>

#include <mutex>

#include "settings/state.h"

namespace qel::settings {
namespace {

// Acquired on first need, and kept: a thread may still be using it while the process exits.
HCRYPTPROV CryptProvider() {
  static constinit std::mutex mutex;
  static constinit HCRYPTPROV provider = 0;
  const std::lock_guard lock(mutex);
  if (provider == 0) provider = CRX_GetProvider(nullptr);
  return provider;
}

// `convert` is CRX_Encrypt or CRX_Decrypt. The result ends at its first NUL.
std::optional<std::string> Convert(auto convert, HCRYPTPROV provider, std::string_view text) {
  unsigned char* bytes = nullptr;
  unsigned size = 0;
  const bool converted = convert(provider, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size(), &bytes, &size, /*raw=*/0, CALG_RC4, 0) != 0;
  const std::unique_ptr<void, decltype(&CRX_FreeData)> owner(bytes, CRX_FreeData);
  if (!converted) return std::nullopt;
  return std::string(bytes, std::find(bytes, bytes + size, 0));
}

}  // namespace

bool IsSecret(const CBaseSettingData* setting) {
  const ValuesLock lock;
  const CBaseSettingData* target = Resolve(setting);
  return (setting != nullptr && setting->IsSetFlg(ENCRYPT)) ||
         (target != nullptr && target->IsSetFlg(ENCRYPT));
}

std::optional<std::string> EncryptText(std::string_view plain) {
  const HCRYPTPROV provider = CryptProvider();
  return provider != 0 ? Convert(CRX_Encrypt, provider, plain) : std::nullopt;
}

std::optional<std::string> DecryptText(std::string_view text) {
  const HCRYPTPROV provider = CryptProvider();
  if (provider == 0) return std::nullopt;
  if (text.empty()) return std::string();
  return Convert(CRX_Decrypt, provider, text).value_or(std::string(text));
}

}  // namespace qel::settings
