// The texts of ENCRYPT settings: the Base64 form of an envelope under the user's key.
#pragma once

#include <qeldiag/settings/setting.h>

#include <optional>
#include <string>
#include <string_view>

namespace qel::settings {

// Shown in place of a secret.
inline constexpr char kSecretPlaceholder[] = "!!! Encrypted value !!!";
// Shown in place of a value whose setting is not declared yet, and so may be a secret.
inline constexpr char kUndeclaredPlaceholder[] = "!!! Not shown before declaration !!!";

// Whether the setting, which may be null, or the one that it refers to has ENCRYPT.
bool IsSecret(const CBaseSettingData* setting);

// Both give nothing without a crypto provider. A text that does not decrypt is its own plain text.
std::optional<std::string> EncryptText(std::string_view plain);
std::optional<std::string> DecryptText(std::string_view text);

}  // namespace qel::settings
