// Our provider checks no permissions. The value is written for whatever else reads it.
#include <qeldiag/crypto/crx.h>

#include "crypto/operation.h"
#include "platform/registry.h"

using namespace qel::crypto;
using namespace qel::platform;

void CRX_DisableAlgorithmPermissionCheck() {
  Traced([] {
    constexpr uint32_t kNoCheck = 255;
    const Result<RegistryKey> key = RegistryKey::Open(
        HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Cryptography\\defaults", Access::kReadWrite);
    if (!key.ok()) return Failed();
    const RegistryValue values[] = {RegistryValue::Number("CheckInfo", kNoCheck)};
    return key->SetValues(values).ok() ? Succeeded() : Failed();
  });
}
